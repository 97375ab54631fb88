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
