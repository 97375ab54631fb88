#include "ssh/remote_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ssh/own_program.h"
#include "ssh/plink_share.h"
#include "ssh/remote_shell.h"
#include "ssh/ssh_options.h"
#include "ssh/ssh_process.h"

namespace {

// A host that does not answer: ConnectTimeout, then the second the command may
// take, and a little.
constexpr double GUARD_SECONDS = 8;

}  // namespace

bool start_guard(const std::string& host, long group, remote_guard* guard) {
  int hold[2];
  if (pipe2(hold, O_CLOEXEC) != 0)
    return false;
  const long pid =
      start_own_program({GUARD_OPTION, host, std::to_string(group)}, {hold[0], -1, -1}, -1);
  close(hold[0]);
  if (pid < 0) {
    close(hold[1]);
    return false;
  }
  guard->process.id = pid;
  guard->hold_fd = hold[1];
  return true;
}

// A stop reaches rsh here: the guard starts only then (rsh.cpp).
void arm_guard(const std::string&, long, remote_guard*) {}

void dismiss_guard(remote_guard* guard) {
  if (guard->process.id <= 0)
    return;
  // It only waits on its pipe: nothing of it is left to finish.
  kill(static_cast<pid_t>(guard->process.id), SIGKILL);
  wait_child(guard->process);
  close(guard->hold_fd);
  guard->process = child_handle{};
}

void release_guard(remote_guard* guard, double seconds) {
  if (guard->process.id <= 0)
    return;
  close(guard->hold_fd);
  int status;
  wait_child_for(guard->process, seconds, &status);
  // Still running, it goes on by itself, in its own session.
  guard->process = child_handle{};
}

int run_guard(const std::string& host, const std::string& group) {
  char* end = nullptr;
  long pid = std::strtol(group.c_str(), &end, 10);
  if (group.empty() || *end != '\0' || pid <= 1)
    return 2;
  char byte;
  for (;;) {
    ssize_t n = read(0, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR))
      break;
  }
  // rsh checked the settings before it started the guard. The guard takes no
  // opening slot: it ends a command, and most often over its open connection.
  ssh_settings settings;
  settings_from_environment("rsh", &settings);
  upstream_use use;
  join_upstream(&settings, host, &use);
  int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ssh_child ssh;
  bool started = start_child(client_argv(settings, host, {end_group_command(pid)}),
                             null_in >= 0 ? null_in : INHERIT, INHERIT, &ssh);
  if (!started)
    return 1;
  int status;
  if (!wait_child_for(ssh.process, GUARD_SECONDS, &status)) {
    kill(static_cast<pid_t>(ssh.process.id), SIGKILL);
    status = wait_child(ssh.process);
  }
  return status;
}
