// A command line the agent runs: /bin/sh -c LINE in a session and process group
// of its own, its three standard streams pipes of the agent's.
#pragma once

#include <string>

#include "agent/protocol.h"

struct command_child {
  int pid = -1;
  int pid_fd = -1;  // readable once it has ended; -1 where the system has none
  int in_fd = -1;   // its standard input, to write (non-blocking)
  int out_fd = -1;  // its standard output and error, to read (non-blocking)
  int err_fd = -1;
};

// Starts LINE. 0, or the errno of the failure.
int start_command(const std::string& line, command_child* child);

// True once CHILD has ended, with how in *END. It is not reaped, so that its pid,
// the group's id, is not given to another process before the group is signalled
// for the last time.
bool command_ended(const command_child& child, exit_body* end);

// SIGTERM (or SIGKILL with KILL) to CHILD's whole group.
void signal_group(const command_child& child, bool kill);

// Reaps CHILD, which has ended, and closes what is left of it.
void release_command(command_child* child);

// Closes one of its descriptors and marks it closed.
void close_stream(int* fd);
