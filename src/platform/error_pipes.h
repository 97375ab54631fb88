// The commands' standard error taken through the master while that is a
// terminal: each command writes into a pipe of its own, and one thread reads them
// all and passes their lines on through the console (console_write_error), so
// that none lands glued to the status line and none drives the terminal (each is
// shown as names are). Elsewhere the commands write straight to the master's
// standard error, their bytes as they are.
#pragma once

#include <cstdint>
#include <memory>

#include "common/error_lines.h"

// Takes the standard error of the commands started from now on, each line shown
// through `show`; for a master whose standard error is a terminal
// (console_error_is_terminal). `stops_said`: the master's own lines say why the
// commands ended after a stop of them all (stop_all_commands), so that the
// adapters' lines about it go. Room is made among the open descriptors for
// `commands_at_once` pipes where the limit allows; the commands started when no
// pipe fits share one, whose lines may mix and may come after their command has
// ended. False when nothing is taken: no pipe or no thread to read with.
// `as_written`: the bytes go on to the master's standard error as they came, for
// one that is no terminal (`show` and `stops_said` then change nothing of them).
// `keep_tails`: the commands opened with a command_errors get the last lines they
// wrote there (error_tail).
bool start_error_pipes(int commands_at_once, shown_line_of show, bool stops_said,
                       bool as_written = false, bool keep_tails = false);
// Commands started from now on write straight again. What the pipes still open
// hold (a command's children may keep one) goes out, and they are closed.
void stop_error_pipes();

// The rest is for starting and ending commands (process-*.cpp).
struct error_pipe;
// A pipe for a command about to start, or nullptr when it is to write straight
// (the pipes are not taking, or none could be made).
// With one, *write_end is the descriptor (on Windows the HANDLE, not inheritable)
// to give it as standard error (close-on-exec), which the caller closes once the
// command has started.
// `errors`, when given, labels the command's lines on the terminal and gets their
// tail once the command has ended (end_error_pipe); it must outlive that. A
// command that shares the one pipe of those that found no room has neither.
std::shared_ptr<error_pipe> open_error_pipe(intptr_t* write_end, command_errors* errors = nullptr);
// The master is about to end the command; said before the signal goes, so that the
// adapter's line about it is read knowing why.
void note_command_stop(error_pipe* pipe, command_stop how);
// The master is about to end every command.
void note_all_commands_stopped();
// The command has ended: returns once what it wrote is out, a partial last line
// too, and in errors->tail (open_error_pipe). The pipe is read on until every
// process that holds it has closed it.
void end_error_pipe(const std::shared_ptr<error_pipe>& pipe);
