// What run_command and stop_all_commands (process.cpp) ask of the system, each
// system its own way (process-posix.cpp, process-win32.cpp): to start a command in
// a group of its own, to tell that group to end, and to wait for the command. The
// bookkeeping around them, alike everywhere, is process.cpp's.
#pragma once

#include <atomic>
#include <string>

#include "common/error_lines.h"

// One command from its start to its end: its process group on POSIX (a job object
// on Windows), and what its start opened.
struct command_group;

// The interpreter run_command hands its lines to, asked at every command: /bin/sh,
// or the one that COMSPEC names (else cmd.exe).
const char* command_interpreter();

// The installed adapters' folder (installed_adapters.h), learnt once: the binary
// stays put. "" when there are none.
const std::string& adapters_folder();

// HOME_VARIABLE's entry for every command ("TASKVANE_HOME=" and the current
// folder), learnt once: nothing in the master changes its folder. "" when the
// folder cannot be told.
const std::string& home_entry();

// Starts "INTERPRETER -c LINE" ("/c" on Windows) in a group of its own; with
// CAPTURE, its standard input is the null device and its standard output a pipe
// that captured_output reads. Never nullptr: group_started says whether it runs,
// and end_command_group lets go of it either way.
// `errors`: what the master reads of its standard error (error_pipes.h).
command_group* start_command(const char* interpreter, const std::string& line, bool capture = false,
                             command_errors* errors = nullptr);
// What the ended command wrote to its pipe, as much as the pipe holds; "" without one.
std::string captured_output(command_group* command);
bool group_started(const command_group& command);

// Asks everything in the group to end; Windows has no such asking, and ends the
// job at once. Called under the registry's lock, while the group is registered.
void ask_group_to_end(const command_group& command);
// Ends at once whatever is still in the group. Called as ask_group_to_end is.
void force_group_to_end(const command_group& command);
// How long a group asked to end has before it is forced (0 on Windows).
double group_grace_seconds();

// Waits for the started command. Past `seconds` (when above 0), or once *end_now
// (when given) is set, its group is ended as a stop ends it; *timed_out (when
// given) says whether the time ran out. Returns the status run_command gives, -1
// when the command could not be waited for.
int wait_for_command(command_group* command, double seconds, const std::atomic<bool>* end_now,
                     bool* timed_out);

// Lets go of the command once it has left the registry. What it left running in its
// group is ended too, however it ended: on POSIX asked to end (unless `stopping`, a
// stop came, or the wait ended it: then it was asked already), forced after the
// group's grace (an adapter may still be cleaning up on the host); at once when
// nothing is left. On Windows the job object is closed and ends what is in it.
void end_command_group(command_group* command, bool stopping);
