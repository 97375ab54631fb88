#include "ssh/remote_guard.h"
#include "ssh/remote_guard_os.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "ssh/own_program.h"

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
  // Besides making a second call harmless, this keeps kill from getting 0, which would signal
  // rsh's own process group.
  if (guard->process.id <= 0)
    return;
  // It only waits on its pipe: nothing of it is left to finish.
  kill(static_cast<pid_t>(guard->process.id), SIGKILL);
  // The guard must be dead before the pipe closes; the other way round it could read the end of
  // its input and end the group on the host.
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

bool guard_released() {
  char byte;
  for (;;) {
    const ssize_t n = read(0, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR))
      return true;
  }
}

void end_child_now(child_handle child) {
  kill(static_cast<pid_t>(child.id), SIGKILL);
}
