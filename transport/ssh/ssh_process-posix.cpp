/*
 * Starts ssh with posix_spawnp, passes stop signals on to it and collects its exit status. start
 * hands back the pid and the read ends of the pipes; forward_signals_to puts that pid in g_child,
 * where the handler pass_on finds it. The handler also sets g_signal and writes to g_wake, so a
 * caller can ask for the signal or poll for it.
 */
#include "ssh/ssh_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/clock.h"

extern char** environ;

namespace {

volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_signal = 0;  // the last one passed on
int g_wake[2] = {-1, -1};            // written to once a signal came

// Keeps to kill and write, which are async-signal-safe, and restores errno for the code it
// interrupted. The number is stored before the byte is written, so whoever wakes on the pipe finds
// it.
void pass_on(int signal_number) {
  int saved = errno;
  g_signal = signal_number;
  // kill with -1 would signal every process we may signal, so an id of -1 must stop here.
  if (g_child > 0)
    kill(static_cast<pid_t>(g_child), signal_number);
  if (g_wake[1] >= 0 && write(g_wake[1], "!", 1) < 0) {
    // Full: it is readable already.
  }
  errno = saved;
}

bool start(const std::vector<std::string>& argv, int in, int out, bool own_session,
           ssh_child* child) {
  int err_pipe[2];
  int out_pipe[2] = {-1, -1};
  if (pipe2(err_pipe, O_CLOEXEC) != 0)
    return false;
  if (out == PIPE && pipe2(out_pipe, O_CLOEXEC) != 0) {
    int saved = errno;
    close(err_pipe[0]);
    close(err_pipe[1]);
    errno = saved;
    return false;
  }
  // The actions run in the order they are added, so closing from 3 up comes last: the pipe ends
  // must still be open when they are copied.
  posix_spawn_file_actions_t actions;
  pid_t pid = -1;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc == 0) {
    if (in >= 0)
      posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out == PIPE)
      posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    else if (out >= 0)
      posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // Ours are close-on-exec already; this also keeps from ssh whatever the
    // adapter itself inherited.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    rc = posix_spawnattr_init(&attr);
    if (rc == 0) {
      if (own_session)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
      if (rc == 0)
        rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
      posix_spawnattr_destroy(&attr);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // Were a write end kept here, reading the pipe would not end when the child does.
  close(err_pipe[1]);
  if (out == PIPE)
    close(out_pipe[1]);
  if (rc != 0) {
    close(err_pipe[0]);
    if (out == PIPE)
      close(out_pipe[0]);
    // posix_spawnp returns its error; it goes into errno after the closes, which could overwrite
    // it.
    errno = rc;
    return false;
  }
  child->process.id = pid;
  child->err_fd = err_pipe[0];
  child->out_fd = out == PIPE ? out_pipe[0] : -1;
  return true;
}

}  // namespace

bool start_child(const std::vector<std::string>& argv, int in, int out, ssh_child* child) {
  return start(argv, in, out, false, child);
}

bool start_child_in_own_session(const std::vector<std::string>& argv, int in, int out,
                                ssh_child* child) {
  return start(argv, in, out, true, child);
}

void forward_signals_to(child_handle child) {
  g_child = static_cast<sig_atomic_t>(child.id);
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
    g_wake[0] = g_wake[1] = -1;
  struct sigaction action = {};
  action.sa_handler = pass_on;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGHUP, SIGINT, SIGTERM})
    sigaction(signal_number, &action, nullptr);
}

int wait_child(child_handle child) {
  const pid_t pid = static_cast<pid_t>(child.id);
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return 255;
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  // SIGTERM is 15, so a child it ended gives 143.
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return 255;
}

int stop_signal() {
  return g_signal;
}

int stop_signal_fd() {
  return g_wake[0];
}

// Looks about every 5 ms, and once before testing the deadline, so 0 seconds still finds a child
// that has ended. False leaves the child unreaped and STATUS untouched.
bool wait_child_for(child_handle child, double seconds, int* status) {
  const pid_t pid = static_cast<pid_t>(child.id);
  const double deadline = monotonic_now() + seconds;
  const timespec pause{0, 5L * 1000 * 1000};
  for (;;) {
    int raw;
    pid_t waited = waitpid(pid, &raw, WNOHANG);
    if (waited == pid) {
      *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : 255;
      return true;
    }
    if (waited < 0 && errno != EINTR) {
      *status = 255;
      return true;
    }
    if (monotonic_now() >= deadline)
      return false;
    nanosleep(&pause, nullptr);
  }
}

std::string error_text(int error) {
  char buffer[256];
  // The GNU strerror_r: it returns the text, in BUFFER or a static one.
  return strerror_r(error, buffer, sizeof buffer);
}

void prepare_standard_fds() {
  // open takes the lowest free number: with 0 open and 1 closed it returns 1, so going upwards
  // fills a gap in place.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) < 0)
      return;
  }
}
