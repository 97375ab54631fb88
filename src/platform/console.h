// Standard output, shared by every thread of the process.
#pragma once

#include <string_view>

// Makes the process safe to start: descriptors 0, 1 and 2 that are closed are
// opened on the null device, so no file of the run takes their place, and a
// console that went away (a closed pipe) makes writes fail instead of ending the
// process. Called once, before anything else.
void prepare_console();

// Writes one whole message at once, with one write, whether the console is a
// terminal, a file or a pipe.
void console_write(std::string_view message);

// True once a message could not be written: the console is gone or full.
bool console_lost_output();

// True when standard output is a terminal that can show a status line: erasing a
// line with "\r" and ESC [ K (on Windows, a console that takes those sequences).
bool console_is_terminal();
// True when standard error is a terminal (on Windows, a console): what the
// commands write there must not drive it.
bool console_error_is_terminal();
// True when standard error is a terminal that can show a status line, as
// console_is_terminal says of standard output.
bool console_error_takes_status();
// The terminal that shows the status line and the lines meant for a terminal
// only: standard output when it is one, else standard error when it is one. A
// console on a file or a pipe stays as it would be without them.
enum class status_terminal { NO_TERMINAL, STANDARD_OUTPUT, STANDARD_ERROR };
status_terminal console_status_terminal();
// That terminal's width in characters (standard output's, else standard error's);
// 80 when it does not say.
int console_columns();
// Shows line (without a line break) on the last line of the status terminal,
// below the messages, in place of the one shown before; "" erases it. Every
// message on that terminal erases it first and draws it again after itself, so the
// messages stand as they would without it.
void console_set_status(std::string_view line);
// Writes a message meant for a terminal only to the status terminal, as a
// message; nothing when there is none.
void console_write_to_terminal(std::string_view message);
// Asks wake(context) after every message while a status line is shown, so that
// its drawer draws it again with what the message changed. Called under the
// console's lock: it must only wake the drawer. nullptr: nothing is asked.
void console_on_message(void (*wake)(void*), void* context);

// Writes whole lines of a command's standard error to the master's standard error
// as they are given, with one write, erasing the status line before them and
// drawing it again after them, as for a message.
void console_write_error(std::string_view lines);
// Writes a command's standard error on to the master's as it came, bytes and all:
// for a master whose standard error is no terminal, which reads it for the report.
void console_pass_error(std::string_view bytes);
