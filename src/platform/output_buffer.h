// A byte stream to one file descriptor with text-mode line breaks: every "\n" is
// written as "\r\n". Buffered streams hold up to 512 bytes and write them out when
// the buffer runs full or on flush; unbuffered ones write each text whole, with one
// write, at once.
#pragma once

#include <cstddef>
#include <mutex>
#include <string_view>

struct output_buffer {
  static constexpr size_t SIZE = 512;

  int fd = -1;
  bool buffered = true;
  bool crlf = true;     // false: line breaks are written as they are
  bool failed = false;  // a write to fd failed; what was lost is not retried
  char data[SIZE];
  size_t used = 0;
  std::mutex lock;  // one writer at a time: messages never mix
};

// Appends text whole, under the buffer's lock. Returns false once a write failed.
bool output_write(output_buffer& out, std::string_view text);
// Writes out what the buffer holds. Returns false once a write failed.
bool output_flush(output_buffer& out);

// Buffered streams that must be written out before a command starts register here.
void register_output(output_buffer* out);
void unregister_output(output_buffer* out);
// Writes out every registered stream.
void flush_all_output();
