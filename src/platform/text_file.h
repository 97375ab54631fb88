// Text files and small files read whole, over the descriptors of file_io.h.
#pragma once

#include <string>

#include "platform/output_buffer.h"

struct sync_counts;  // file_io.h

// The whole content of a regular file of at most `limit` bytes. False when it
// cannot be opened or read, or is larger.
bool read_small_file(const std::string& path, size_t limit, std::string* content);

// A text file created anew (emptied if it exists), written with CR LF line breaks
// through a 512-byte buffer, and written out before every command the system starts.
struct text_writer {
  output_buffer out;
  sync_counts* syncs = nullptr;  // a test's count of text_sync's syncs
};

// Returns nullptr when the file cannot be created or emptied, when it is a symbolic
// link, or when opening it would block (a FIFO that nobody reads).
text_writer* create_text_file(const std::string& path);
// A file created anew whose every write goes out at once, with LF line breaks: a
// log that a crash leaves complete up to its last line.
text_writer* create_log_file(const std::string& path);
// The same for a file that exists: writes go to its end.
text_writer* append_log_file(const std::string& path);
bool text_write(text_writer* file, const std::string& text);
bool text_flush(text_writer* file);
// Writes out and makes what was written durable: on the disk, not in the system's
// cache, so that a power loss keeps it.
bool text_sync(text_writer* file);
// Writes out and closes. Returns false when any write to the file, or the close,
// failed.
bool close_text_file(text_writer* file);
