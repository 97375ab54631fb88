// What run_guard (remote_guard.cpp) asks of the system, each system its own way
// (remote_guard-posix.cpp, remote_guard-win32.cpp).
#pragma once

#include "ssh/ssh_process.h"

// Waits on the guard's standard input, rsh's pipe; true when rsh let go of it
// (stopped, or gone), false when rsh dismissed the guard.
bool guard_released();

// Ends CHILD at once; waiting for it is the caller's.
void end_child_now(child_handle child);
