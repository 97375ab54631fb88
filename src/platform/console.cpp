#include "platform/console.h"

#include <mutex>
#include <string>

#include "platform/standard_output.h"

OutputBuffer& standard_output() {
  // Never destroyed: a message written during exit still finds its stream.
  static OutputBuffer* out = [] {
    OutputBuffer* b = new OutputBuffer;
    b->fd = 1;  // standard output on every system
    b->buffered = false;
    return b;
  }();
  return *out;
}

namespace {

constexpr std::string_view kEraseLine = "\r\x1b[K";

// The status line on show, and the lock under which it and the messages change.
struct StatusLine {
  std::mutex lock;
  std::string text;
};

StatusLine& status_line() {
  static StatusLine* line = new StatusLine;  // never destroyed, as the stream
  return *line;
}

}  // namespace

void console_write(std::string_view message) {
  StatusLine& status = status_line();
  std::lock_guard<std::mutex> hold(status.lock);
  if (status.text.empty()) {
    output_write(standard_output(), message);
    return;
  }
  std::string whole(kEraseLine);
  whole.append(message);
  whole += status.text;
  output_write(standard_output(), whole);
}

void console_set_status(std::string_view line) {
  StatusLine& status = status_line();
  std::lock_guard<std::mutex> hold(status.lock);
  if (status.text.empty() && line.empty())
    return;
  std::string whole(kEraseLine);
  whole.append(line);
  output_write(standard_output(), whole);
  status.text = line;
}

bool console_lost_output() {
  OutputBuffer& out = standard_output();
  std::lock_guard<std::mutex> hold(out.lock);
  return out.failed;
}
