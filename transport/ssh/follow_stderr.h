// rsh's reading of ssh's standard error: the host shell's pid marker taken out,
// the rest held for the end.
#pragma once

#include <string>

#include "ssh/pid_marker.h"
#include "ssh/remote_guard.h"
#include "ssh/ssh_process.h"

struct ssh_session {
  std::string host;
  int err_fd = -1;
  marker_filter filter;
  held_stderr held;
  remote_guard guard;
};

// Reads ssh's standard error into the session. Returns at its end (true), when a
// stop signal comes (with WATCH_STOP), when TIMEOUT_MS have passed (-1: never), or
// once the pid is known (with UNTIL_PID).
//
// On Windows it reads to the end, or with UNTIL_PID until the pid is known,
// whatever WATCH_STOP and TIMEOUT_MS say: no descriptor stands for a console event
// (stop_signal_fd), and ssh.exe, sharing our console, ends with the event itself,
// so the end comes. rsh's later, bounded calls come only after a stop that found
// the end unread, which is never the case there.
bool follow_stderr(ssh_session* s, bool watch_stop, int timeout_ms, bool until_pid);

void close_stderr(ssh_session* s);
