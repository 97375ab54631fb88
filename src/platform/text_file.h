// Local files, opened by name relative to the current directory. Every descriptor
// is close-on-exec, so commands started by the system never inherit it.
#pragma once

#include <string>

#include "platform/output_buffer.h"

// Opens a regular file (not a directory) for reading. Returns the descriptor or -1.
int open_for_reading(const std::string& path);
// True when the file exists, is not a directory and can be opened for reading.
bool can_open_for_reading(const std::string& path);
void close_file(int fd);

// A text file created anew (emptied if it exists), written with CR LF line breaks
// through a 512-byte buffer, and written out before every command the system starts.
struct TextWriter {
  OutputBuffer out;
};

// Returns nullptr when the file cannot be created or emptied.
TextWriter* create_text_file(const std::string& path);
bool text_write(TextWriter* file, const std::string& text);
bool text_flush(TextWriter* file);
// Writes out and closes. Returns false when any write to the file failed.
bool close_text_file(TextWriter* file);
