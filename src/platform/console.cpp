#include "platform/console.h"

#include <mutex>
#include <string>

#include "platform/standard_output.h"

output_buffer& standard_output() {
  // Never destroyed: a message written during exit still finds its stream.
  static output_buffer* out = [] {
    output_buffer* b = new output_buffer;
    b->fd = 1;  // standard output on every system
    b->buffered = false;
    return b;
  }();
  return *out;
}

namespace {

constexpr std::string_view ERASE_LINE = "\r\x1b[K";

// The status line on show, and the lock under which it and the messages change.
struct shown_status {
  std::mutex lock;
  std::string text;
};

shown_status& status_line() {
  static shown_status* line = new shown_status;  // never destroyed, as the stream
  return *line;
}

}  // namespace

void console_write(std::string_view message) {
  shown_status& status = status_line();
  std::lock_guard<std::mutex> hold(status.lock);
  if (status.text.empty()) {
    output_write(standard_output(), message);
    return;
  }
  std::string whole(ERASE_LINE);
  whole.append(message);
  whole += status.text;
  output_write(standard_output(), whole);
}

void console_set_status(std::string_view line) {
  shown_status& status = status_line();
  std::lock_guard<std::mutex> hold(status.lock);
  if (status.text.empty() && line.empty())
    return;
  std::string whole(ERASE_LINE);
  whole.append(line);
  output_write(standard_output(), whole);
  status.text = line;
}

bool console_lost_output() {
  output_buffer& out = standard_output();
  std::lock_guard<std::mutex> hold(out.lock);
  return out.failed;
}
