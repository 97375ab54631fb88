#include "ssh/remote_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ssh/plink_share.h"
#include "ssh/remote_shell.h"
#include "ssh/ssh_options.h"
#include "ssh/ssh_process.h"

extern char** environ;

namespace {

// A host that does not answer: ConnectTimeout, then the second the command may
// take, and a little.
constexpr double GUARD_SECONDS = 8;

}  // namespace

bool start_guard(const std::string& host, long group, remote_guard* guard) {
  int hold[2];
  if (pipe2(hold, O_CLOEXEC) != 0)
    return false;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  pid_t pid = -1;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc == 0 && (rc = posix_spawnattr_init(&attr)) != 0)
    posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) {
    posix_spawn_file_actions_adddup2(&actions, hold[0], 0);
    // Nothing of rsh's own: a reader of its output must not wait for the guard.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    std::string group_text = std::to_string(group);
    const char* argv[] = {"rsh", GUARD_OPTION, host.c_str(), group_text.c_str(), nullptr};
    rc = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, const_cast<char* const*>(argv),
                     environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  close(hold[0]);
  if (rc != 0) {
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
