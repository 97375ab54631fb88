// Runs one command line through the local command interpreter: /bin/sh on POSIX,
// the one that COMSPEC names (else cmd.exe) on Windows.
#pragma once

#include <atomic>
#include <string>

#include "common/error_lines.h"

// Hands the line to "/bin/sh -c" ("cmd.exe /c" on Windows), waits for that shell
// and returns its exit status: on POSIX 0..255, 128 + N when a signal N ended it;
// on Windows the whole exit code read as a signed 32-bit number, except that
// cmd.exe's 9009 for a program it cannot find is 127, as sh has it. -1 when the shell
// could not be started (or the commands are being stopped). Every buffered
// output stream is written out first. The shell gets the current directory, the
// environment (with the adapters installed with taskvane last on PATH,
// platform/installed_adapters.h), standard output and error, and no other open file; standard input
// too, unless it is a terminal, which a command in the background may not read
// (it gets the null device). On POSIX it also gets the pipe that ends with the
// master (platform/master_fd.h), on descriptor 3 and named in the environment.
// Each command runs in a process group (on Windows a job object) of its own, so
// that stop_all_commands can end it with everything below it, and so that what it
// leaves running in it when it ends is ended too (asked, then forced after the
// grace; nothing waits when nothing is left); on POSIX the group
// is recorded while it runs, once start_command_record has begun a record
// (platform/command_record.h); on Windows the job ends with the master. Safe to
// call from many threads at once; their starts do not wait for each other.
int run_command(const std::string& line);

// True when the command interpreter, given the program's bare name, would find it:
// on POSIX a regular file the user may run in a folder of PATH (sh's default
// folders when PATH is unset); on Windows a file in the current folder or a folder
// of PATH, with one of the endings of PATHEXT. The installed adapters' folder is
// searched last, as the commands' PATH has it.
bool is_on_search_path(const std::string& program);

// The same with another interpreter in place of the platform's.
int run_command_with(const char* interpreter, const std::string& line);

// run_command with a time limit: a command still running after `seconds` (when
// above 0) is ended with everything below it, as a stop ends it, and *timed_out
// is set. The result is then the status the ended shell gave.
int run_command_within(const std::string& line, double seconds, bool* timed_out);
// The same, and a command still running once *end_now (when given) is set by
// another thread is ended as a time limit ends it, within a twentieth of a second,
// without *timed_out. `errors`, when given and the master reads the commands'
// standard error, labels its lines and gets their tail (error_pipes.h).
int run_command_within(const std::string& line, double seconds, bool* timed_out,
                       const std::atomic<bool>* end_now, command_errors* errors = nullptr);

// run_command_within for a command whose standard output the master reads: its
// standard input is the null device and its standard output a pipe, and *output
// gets what it wrote there once it has ended, as much as the pipe holds (at least
// 4,096 bytes). One that writes more waits on the pipe until its time is up.
int run_command_for_output(const std::string& line, double seconds, std::string* output);

// Starts no further command and ends every running one with all its processes:
// asks them to end, and after a grace of a few seconds forces those still there
// (Windows has no such asking: the job objects are ended at once).
// Returns when every command has been told to end, those that were starting as it
// came too (their callers still wait for them).
void stop_all_commands();

// Lets commands start again after stop_all_commands, for what a stopped run still
// has to do (its clean-up); a further stop ends those too.
void allow_commands_again();
