// How a command learns that the master that started it has gone: it inherits the
// read end of a pipe whose write end only the master holds, so the pipe ends
// (poll reports POLLHUP, a read gives 0) when the master does, however it ends.
// This variable names the descriptor. The SSH adapters read it too.
#pragma once

constexpr char MASTER_FD_VARIABLE[] = "TASKVANE_MASTER_FD";

// The descriptor a command gets the pipe on, on POSIX.
constexpr int MASTER_FD = 3;
