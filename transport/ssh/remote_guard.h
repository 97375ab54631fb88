// A remote program without a terminal does not end when its ssh ends. When rsh is
// stopped and the host's shell has told its pid, rsh starts a guard: rsh itself
// again, in a session of its own, so that whatever then ends rsh's process group
// leaves the guard running. It waits on a pipe that only rsh holds: once rsh lets
// go of it, or is killed outright, the guard ends the shell's process group on the
// host over a second ssh (the shared connection, when there is one).
#pragma once

#include <string>

#include "ssh/ssh_process.h"

// rsh's first word for the guard: no host begins with "-".
constexpr char GUARD_OPTION[] = "--guard";

struct remote_guard {
  child_handle process;  // child_handle{} while none runs
  int hold_fd = -1;      // the write end of the guard's pipe
};

// Starts the guard for process group GROUP on HOST; false when it cannot start.
bool start_guard(const std::string& host, long group, remote_guard* guard);

// Once GROUP is known, before any stop: on Windows, where a stop may end rsh at once
// (the master ends a command's job object), the guard for plink starts now and
// waits; elsewhere nothing.
void arm_guard(const std::string& host, long group, remote_guard* guard);

// The command ended by itself: the guard ends with nothing done.
void dismiss_guard(remote_guard* guard);

// rsh was stopped: the guard ends the group on the host; waits at most SECONDS for
// it.
void release_guard(remote_guard* guard, double seconds);

// The guard's own work, "rsh --guard HOST GROUP": waits for the end of standard
// input, then ends GROUP on HOST within a few seconds. Its exit status: 2 for a
// GROUP that is no process group's pid.
int run_guard(const std::string& host, const std::string& group);

// GROUP's pid from its word: decimal digits alone, above 1 (the guard never ends
// init's group); 0 for anything else.
long guard_group(const std::string& word);
