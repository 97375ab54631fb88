#include "platform/console.h"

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

void console_write(std::string_view message) {
  output_write(standard_output(), message);
}

bool console_lost_output() {
  OutputBuffer& out = standard_output();
  std::lock_guard<std::mutex> hold(out.lock);
  return out.failed;
}
