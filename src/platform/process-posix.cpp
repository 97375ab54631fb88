// What running a command means on POSIX: posix_spawn of /bin/sh in a process group
// of its own, signals to that group, waitpid.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/command_record.h"
#include "platform/current_folder.h"
#include "platform/error_pipes.h"
#include "platform/installed_adapters.h"
#include "platform/master_fd.h"
#include "platform/process_os.h"

extern char** environ;

struct command_group {
  pid_t pid = -1;  // the shell, first of its group: the group's id
  bool started = false;
  bool ended = false;  // the wait asked the group to end
  std::shared_ptr<error_pipe> errors;
  int slot = -1;    // in the command record
  int output = -1;  // the read end of its standard output's pipe, when captured
};

namespace {

// How long an ended command may take to go before it is forced.
constexpr double GRACE_SECONDS = 3;

// The read end of the pipe that ends with the master (platform/master_fd.h), or -1
// when it could not be made. Never 3, so that the copy to 3 in a child always
// clears close-on-exec. The write end is never closed: only the end of the process
// lets it go.
int make_master_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    return -1;
  int read_end = ends[0];
  if (read_end == MASTER_FD) {
    read_end = fcntl(ends[0], F_DUPFD_CLOEXEC, MASTER_FD + 1);
    close(ends[0]);
  }
  if (read_end < 0)
    close(ends[1]);
  return read_end;
}

int master_pipe() {
  static const int read_end = make_master_pipe();
  return read_end;
}

// True when ENTRY sets the variable NAME.
bool sets(const char* entry, const char* name) {
  const size_t length = std::strlen(name);
  return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
}

// The master's environment, with the variables that name the master's pipe and
// its folder ours (a master started by another one must not pass on that one's),
// and with the installed adapters last on PATH, whose entry *path_entry then holds.
std::vector<char*> command_environment(char* master_entry, std::string* path_entry) {
  const std::string& adapters = adapters_folder();
  std::vector<char*> entries;
  const char* path = nullptr;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (sets(*entry, MASTER_FD_VARIABLE) || sets(*entry, COMMAND_MARKER_VARIABLE) ||
        sets(*entry, HOME_VARIABLE))
      continue;
    if (!adapters.empty() && sets(*entry, "PATH"))
      path = *entry + std::strlen("PATH=");
    else
      entries.push_back(*entry);
  }
  if (!adapters.empty()) {
    *path_entry = "PATH=" + search_path_with(path, adapters);
    entries.push_back(path_entry->data());
  }
  if (master_entry != nullptr)
    entries.push_back(master_entry);
  // Where "/Taskvane/" is, for the adapters that read it so.
  if (!home_entry().empty())
    entries.push_back(const_cast<char*>(home_entry().c_str()));
  // Names this master, for the next one in the folder should this one be killed.
  const std::string& marker = command_marker();
  if (!marker.empty())
    entries.push_back(const_cast<char*>(marker.c_str()));
  entries.push_back(nullptr);
  return entries;
}

// error_fd: the command's standard error, when not the master's; output_fd: its
// standard output, with the null device as standard input, when not the master's.
bool spawn_command(const char* interpreter, const std::string& line, int master_fd, int error_fd,
                   int output_fd, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return false;
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  // Our own descriptors are close-on-exec already; this also keeps from the
  // command any descriptor the master itself inherited. The master's pipe alone
  // goes on. Standard error first: its pipe may be on descriptor 3.
  if (error_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, error_fd, STDERR_FILENO);
  if (output_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  if (master_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, master_fd, MASTER_FD);
  posix_spawn_file_actions_addclosefrom_np(&actions, master_fd >= 0 ? MASTER_FD + 1 : 3);
  if (output_fd >= 0 || isatty(STDIN_FILENO))
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  // A group of its own; the signal mask and handling of a plain process.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
    sigaddset(&defaults, s);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  char* argv[] = {const_cast<char*>(interpreter), const_cast<char*>("-c"),
                  const_cast<char*>(line.c_str()), nullptr};
  std::string master_entry = std::string(MASTER_FD_VARIABLE) + "=" + std::to_string(MASTER_FD);
  std::string path_entry;
  std::vector<char*> environment =
      command_environment(master_fd >= 0 ? master_entry.data() : nullptr, &path_entry);
  int rc = posix_spawn(pid, interpreter, &actions, &attr, argv, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

// What is left of the group once its shell has ended: asked to end unless it was
// (a stop or the wait asked the whole group), given the grace, then forced. An empty
// group, the common case, costs one kill(2) and no wait.
void end_what_is_left(pid_t group, bool asked) {
  if (!group_has_live_process(group))
    return;
  if (!asked)
    kill(-group, SIGTERM);
  const double forced_at = monotonic_now() + GRACE_SECONDS;
  for (long pause_ms = 1; monotonic_now() < forced_at;) {
    const timespec pause{0, pause_ms * 1000 * 1000};
    nanosleep(&pause, nullptr);
    if (!group_has_live_process(group))
      return;
    pause_ms = std::min(pause_ms * 2, 20L);
  }
  kill(-group, SIGKILL);
}

// Waits for the command; past the deadline (when there is one), or once *end_now
// is set, asks its group to end, then forces it. *ended says it was asked.
pid_t wait_for_pid(pid_t pid, double seconds, const std::atomic<bool>* end_now, int* status,
                   bool* timed_out, bool* ended, error_pipe* errors) {
  if (seconds <= 0 && !end_now) {
    pid_t waited;
    while ((waited = waitpid(pid, status, 0)) < 0 && errno == EINTR) {
    }
    return waited;
  }
  const double deadline = seconds > 0 ? monotonic_now() + seconds : 0;
  double forced_at = 0;
  // A descriptor that becomes readable when the process ends wakes the wait at
  // once; without one (an old kernel) the pause grows from a millisecond.
  const int ended_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const long longest_ms = seconds > 0 ? 10 : 50;
  long pause_ms = 1;
  for (;;) {
    pid_t waited = waitpid(pid, status, WNOHANG);
    if (waited != 0 && !(waited < 0 && errno == EINTR)) {
      if (ended_fd >= 0)
        ::close(ended_fd);
      return waited;
    }
    double now = monotonic_now();
    if (!*ended && ((deadline > 0 && now >= deadline) || (end_now && end_now->load()))) {
      *ended = true;
      *timed_out = deadline > 0 && now >= deadline;
      note_command_stop(errors, *timed_out ? command_stop::TIME_LIMIT : command_stop::ENDED);
      kill(-pid, SIGTERM);
      forced_at = now + GRACE_SECONDS;
    } else if (*ended && forced_at > 0 && now >= forced_at) {
      kill(-pid, SIGKILL);
      forced_at = 0;
    }
    if (ended_fd >= 0) {
      pollfd ending{ended_fd, POLLIN, 0};
      poll(&ending, 1, static_cast<int>(longest_ms));
    } else {
      const timespec pause{0, pause_ms * 1000 * 1000};
      nanosleep(&pause, nullptr);
      pause_ms = std::min(pause_ms * 2, longest_ms);
    }
  }
}

}  // namespace

const char* command_interpreter() {
  return "/bin/sh";
}

command_group* start_command(const char* interpreter, const std::string& line, bool capture,
                             command_errors* errors) {
  command_group* command = new command_group;
  // Read once the command has ended, without waiting for what it left running.
  int output[2] = {-1, -1};
  if (capture && pipe2(output, O_CLOEXEC) != 0)
    return command;
  command->output = output[0];
  if (capture && fcntl(output[0], F_SETFL, O_NONBLOCK) != 0) {
    ::close(output[1]);
    return command;
  }
  intptr_t error_end = -1;
  command->errors = open_error_pipe(&error_end, errors);
  const int error_fd = command->errors ? static_cast<int>(error_end) : -1;
  command->started =
      spawn_command(interpreter, line, master_pipe(), error_fd, output[1], &command->pid);
  if (error_fd >= 0)
    ::close(error_fd);
  if (output[1] >= 0)
    ::close(output[1]);
  // Noted before anything else can keep it waiting, so that a master killed from
  // here on leaves the group to the next one in the folder (command_record.h).
  if (command->started)
    command->slot = record_command_start(command->pid);
  return command;
}

bool group_started(const command_group& command) {
  return command.started;
}

void ask_group_to_end(const command_group& command) {
  kill(-command.pid, SIGTERM);
}

void force_group_to_end(const command_group& command) {
  kill(-command.pid, SIGKILL);
}

double group_grace_seconds() {
  return GRACE_SECONDS;
}

int wait_for_command(command_group* command, double seconds, const std::atomic<bool>* end_now,
                     bool* timed_out) {
  int status;
  bool ran_out = false;
  const pid_t waited = wait_for_pid(command->pid, seconds, end_now, &status, &ran_out,
                                    &command->ended, command->errors.get());
  if (timed_out)
    *timed_out = ran_out;
  if (waited < 0)
    return -1;
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

void end_command_group(command_group* command, bool stopping) {
  // The shell has ended; what it left of its group goes too, as after a time limit,
  // so that nothing of a command outlives it. The grace lets an adapter that was
  // told to stop clean up on the host.
  if (command->started)
    end_what_is_left(command->pid, stopping || command->ended);
  record_command_end(command->slot);
  if (command->output >= 0)
    ::close(command->output);
  // After the group's grace: an adapter told to stop says so as it goes.
  end_error_pipe(command->errors);
  delete command;
}

std::string captured_output(command_group* command) {
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while (command->output >= 0 && bytes.size() < (1u << 20) &&
         ((n = read(command->output, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
    if (n > 0)
      bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

bool is_on_search_path(const std::string& program) {
  // Nothing in the master changes its environment.
  const char* path = getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
  const std::string folders = search_path_with(path, adapters_folder());
  size_t start = 0;
  for (;;) {
    size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
    // An empty entry is the current folder, as sh reads it.
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return true;
    if (end == std::string::npos)
      return false;
    start = end + 1;
  }
}
