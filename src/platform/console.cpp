#include "platform/console.h"

#include <unistd.h>

#include "platform/output_buffer.h"

namespace {

OutputBuffer& standard_output() {
  static OutputBuffer* out = [] {
    OutputBuffer* b = new OutputBuffer;  // never destroyed: workers may still write at exit
    b->fd = STDOUT_FILENO;
    b->buffered = !isatty(STDOUT_FILENO);
    return b;
  }();
  return *out;
}

}  // namespace

void console_write(std::string_view message) {
  output_write(standard_output(), message);
}

void console_flush() {
  output_flush(standard_output());
}
