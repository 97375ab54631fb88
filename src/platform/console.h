// Standard output, shared by every thread of the process.
#pragma once

#include <string_view>

// Writes one whole message. On a terminal it goes out at once; on a file or pipe
// it is buffered (see OutputBuffer) until the buffer runs full, a command starts,
// or the process ends normally.
void console_write(std::string_view message);
void console_flush();
