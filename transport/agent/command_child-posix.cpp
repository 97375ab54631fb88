#include "agent/command_child.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

void close_pair(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0)
      close(fds[i]);
    fds[i] = -1;
  }
}

}  // namespace

int start_command(const std::string& line, command_child* child) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    const int saved = errno;
    close_pair(in);
    close_pair(out);
    close_pair(err);
    return saved;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The agent blocks its stop signals (it reads them from a signalfd) and
  // ignores SIGPIPE: the command gets neither.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal_number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP})
    sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char shell[] = "/bin/sh";
  char dash_c[] = "-c";
  std::string text = line;
  char* argv[] = {shell, dash_c, text.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, shell, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return rc;
  }
  for (int fd : {in[1], out[0], err[0]})
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  child->pid = pid;
  child->pid_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (child->pid_fd >= 0)
    fcntl(child->pid_fd, F_SETFD, FD_CLOEXEC);
  child->in_fd = in[1];
  child->out_fd = out[0];
  child->err_fd = err[0];
  return 0;
}

bool command_ended(const command_child& child, exit_body* end) {
  siginfo_t info = {};
  if (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR)
      return false;
    *end = exit_body{false, 255};
    return true;
  }
  if (info.si_pid == 0)
    return false;
  end->signaled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
  end->value = static_cast<uint32_t>(info.si_status);
  return true;
}

void signal_group(const command_child& child, bool kill_it) {
  if (child.pid > 0)
    kill(-static_cast<pid_t>(child.pid), kill_it ? SIGKILL : SIGTERM);
}

void release_command(command_child* child) {
  if (child->pid > 0) {
    int status;
    while (waitpid(static_cast<pid_t>(child->pid), &status, 0) < 0 && errno == EINTR) {
    }
  }
  child->pid = -1;
  close_stream(&child->pid_fd);
  close_stream(&child->in_fd);
  close_stream(&child->out_fd);
  close_stream(&child->err_fd);
}

void close_stream(int* fd) {
  if (*fd >= 0)
    close(*fd);
  *fd = -1;
}
