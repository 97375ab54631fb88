// The seam between the commands and what runs them: run_command, or a stand-in.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "common/error_lines.h"

// Runs one command line and returns its result. With `seconds` above 0 a command
// still running after that long is ended and *timed_out set; with end_now given,
// one still running once another thread sets it is ended too. `errors`, when
// given, names the command's job and host for its standard error's lines and gets
// the last of them.
using command_runner = std::function<int(const std::string& line, double seconds, bool* timed_out,
                                         const std::atomic<bool>* end_now, command_errors* errors)>;
