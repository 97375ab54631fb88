/*
 * Expands line breaks and sends text to a descriptor, either through a fixed buffer or as one
 * assembled message. The failed flag is sticky: after a failed write, later text is dropped. A
 * separate registry lists the streams that are flushed together.
 */
#include "platform/output_buffer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace {

// Caller holds out.lock.
bool flush_locked(output_buffer& out) {
  if (out.used > 0 && !out.failed && !write_all(out.fd, out.data, out.used))
    out.failed = true;
  // Emptied even after a failure, so put_locked has room for its next byte.
  out.used = 0;
  return !out.failed;
}

void put_locked(output_buffer& out, char c) {
  if (out.used == output_buffer::SIZE)
    flush_locked(out);
  out.data[out.used++] = c;
}

std::mutex registry_lock;
std::vector<output_buffer*>& registry() {
  static std::vector<output_buffer*> streams;
  return streams;
}

}  // namespace

bool output_write(output_buffer& out, std::string_view text) {
  std::lock_guard<std::mutex> hold(out.lock);
  if (!out.buffered) {
    // One write per message, so a reader of a log sees it whole and at once.
    flush_locked(out);
    std::string whole;
    // Room for about one added '\r' per 16 characters; with more line breaks the string simply
    // grows.
    whole.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
      if (c == '\n' && out.crlf)
        whole += '\r';
      whole += c;
    }
    if (!out.failed && !write_all(out.fd, whole.data(), whole.size()))
      out.failed = true;
    return !out.failed;
  }
  for (char c : text) {
    if (c == '\n' && out.crlf)
      put_locked(out, '\r');
    put_locked(out, c);
  }
  return !out.failed;
}

bool output_flush(output_buffer& out) {
  std::lock_guard<std::mutex> hold(out.lock);
  return flush_locked(out);
}

void register_output(output_buffer* out) {
  std::lock_guard<std::mutex> hold(registry_lock);
  // Only the pointer is kept, so a stream must be unregistered before it is destroyed.
  registry().push_back(out);
}

void unregister_output(output_buffer* out) {
  std::lock_guard<std::mutex> hold(registry_lock);
  auto& streams = registry();
  streams.erase(std::remove(streams.begin(), streams.end(), out), streams.end());
}

void flush_all_output() {
  // Lock order is the registry first, then a stream's own lock inside output_flush.
  std::lock_guard<std::mutex> hold(registry_lock);
  for (output_buffer* out : registry())
    output_flush(*out);
}
