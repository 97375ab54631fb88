/*
 * Starts the running executable again with posix_spawn, apart from the caller's session. The
 * descriptor actions are queued first, as the child carries them out in that order; the signal
 * mask, flags and argv follow.
 */
#include "ssh/own_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

extern char** environ;

long start_own_program(const std::vector<std::string>& words, const int (&standard)[3],
                       int fourth) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  // Nothing of the command's own unless given: a reader of its output must not
  // wait for a helper that outlives it.
  for (int fd = 0; fd < 3; ++fd) {
    if (standard[fd] >= 0)
      posix_spawn_file_actions_adddup2(&actions, standard[fd], fd);
    else
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (fourth >= 0)
    posix_spawn_file_actions_adddup2(&actions, fourth, 3);
  // Queued last because it closes the descriptors that the dup2 actions copy from. With FOURTH
  // given it begins at 4, which spares the copy at 3.
  posix_spawn_file_actions_addclosefrom_np(&actions, fourth >= 0 ? 4 : 3);
  sigset_t none;
  sigemptyset(&none);
  // Without an empty mask the child would inherit the calling thread's, and signals blocked there
  // would stay blocked in it.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv = {const_cast<char*>("rsh")};
  for (const std::string& word : words)
    argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}
