// The seam between the commands and what runs them: run_command, or a stand-in.
#pragma once

#include <string>

// Runs one command line and returns its result.
using CommandRunner = int (*)(const std::string& line);
