/*
 * Runs one line as a child process and blocks until it ends, keeping no state between calls:
 * buffered output is flushed, the interpreter spawned and reaped, and its wait status folded into
 * one number.
 */
#include "platform/process.h"

#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/output_buffer.h"

extern char** environ;

int run_command_with(const char* interpreter, const std::string& line) {
  flush_all_output();

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return -1;
  // Our own descriptors are close-on-exec already; this also keeps from the
  // command any descriptor the master itself inherited.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  char* argv[] = {const_cast<char*>(interpreter), const_cast<char*>("-c"),
                  const_cast<char*>(line.c_str()), nullptr};
  pid_t pid;
  // Null attributes leave the child in the caller's process group.
  int rc = posix_spawn(&pid, interpreter, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return -1;

  int status;
  // A signal can interrupt the wait; giving up then would lose the status.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

int run_command(const std::string& line) {
  return run_command_with("/bin/sh", line);
}
