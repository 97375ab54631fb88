// Runs one command line through the POSIX command interpreter.
#pragma once

#include <string>

// Hands the line to "/bin/sh -c", waits for that shell and returns its exit status;
// 128 + N when a signal N ended it, -1 when the shell could not be started. Every
// output stream with unwritten data is written out first. The shell gets the
// current directory, the environment and the standard handles, and no other open
// file. Safe to call from many threads at once.
int run_command(const std::string& line);

// The same with another interpreter in place of /bin/sh.
int run_command_with(const char* interpreter, const std::string& line);
