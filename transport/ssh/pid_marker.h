// The line with which the host's shell tells rsh its pid, before it runs the
// command (marked_command): rsh takes it out of ssh's standard error and passes on
// everything else unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ssh/ssh_process.h"

constexpr char PID_MARKER[] = "@taskvane-rsh-pid ";

// The pid out of LINE (without its line end) when LINE is the marker and a pid
// above 1: a group of 1 or 0 would be every process or the caller's own.
bool parse_pid_marker(std::string_view line, long* pid);

// ssh's standard error on its way to HELD: the lines before the marker are held
// back until whole, to be looked at; from the marker on, bytes pass as they come.
struct marker_filter {
  long pid = 0;           // once the marker came
  std::string line;       // the start of a line not yet whole
  bool mid_line = false;  // LINE's start was too long to be a marker and went on
};

// Takes N bytes of ssh's standard error.
void take_stderr(marker_filter* filter, const char* bytes, size_t n, held_stderr* held);

// At the end of ssh's standard error: passes on a last line without its line end.
void end_stderr(marker_filter* filter, held_stderr* held);
