// Local files, opened by name relative to the current directory, in binary mode.
// No descriptor is inherited by the commands the system starts (close-on-exec on
// POSIX, not inheritable on Windows).
#pragma once

#include <string>

#include "platform/output_buffer.h"

// Opens a regular file for reading. A directory, a FIFO, a device or a socket
// counts as a file that cannot be opened, and opening never blocks. Returns the
// descriptor or -1.
int open_for_reading(const std::string& path);
// What tells one file from another, whatever name leads to it.
struct file_identity {
  unsigned long long device = 0;
  unsigned long long index = 0;
};
inline bool operator==(const file_identity& a, const file_identity& b) {
  return a.device == b.device && a.index == b.index;
}
// True when open_for_reading would succeed; *identity, when given, is then the
// file's.
bool can_open_for_reading(const std::string& path, file_identity* identity = nullptr);
// False when the file cannot be looked at.
bool identity_of(const std::string& path, file_identity* identity);
void close_file(int fd);

// A file's size and the time it was last written, in nanoseconds since 1970.
struct file_stamp {
  long long bytes = -1;
  long long written_ns = -1;
};
// False when the file cannot be looked at.
bool stamp_of(const std::string& path, file_stamp* stamp);

// The whole content of a regular file of at most `limit` bytes. False when it
// cannot be opened or read, or is larger.
bool read_small_file(const std::string& path, size_t limit, std::string* content);

// Replaces the file whole with content: written durably to a new file beside it,
// which then takes its name, so the file is never seen half-written. A symbolic
// link at path is replaced, not written through. False when that failed; the old
// file is then as it was.
bool replace_file_whole(const std::string& path, const std::string& content);

// True when the name is a symbolic link (on Windows any reparse point), whether
// or not it leads anywhere.
bool is_symbolic_link(const std::string& path);

// True when the two names lead to one file as the file system compares names:
// byte for byte on POSIX; on Windows ASCII letters in either case are one, and so
// are a name and the same name with dots at the end of a part ("out." is "out").
bool same_file_name(const std::string& a, const std::string& b);
// The name as the file system compares it: two names are the same file name
// exactly when their keys are equal.
std::string file_name_key(const std::string& name);

// True when a new file can be made beside path (in its folder), as
// replace_file_whole makes one; the trial file is removed again.
bool can_replace_file(const std::string& path);

// A text file created anew (emptied if it exists), written with CR LF line breaks
// through a 512-byte buffer, and written out before every command the system starts.
struct text_writer {
  output_buffer out;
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
