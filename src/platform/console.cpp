/*
 * Prints messages and, below them, at most one status line, on standard output or standard error.
 * A message for the stream that shows the line goes out as one string: erase sequence, message,
 * status text. Standard output passes through one shared output_buffer, while standard error is
 * written straight to descriptor 2. The functions that read or change the status line hold its
 * lock until their write is done, so no other message falls between erasing and redrawing. The
 * wake callback runs under that lock too, and would deadlock if it wrote a message itself.
 */
#include "platform/console.h"

#include <mutex>
#include <string>

#include "platform/descriptor.h"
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
  // Empty means that no line is on show; on_error then has no meaning until console_set_status
  // chooses the stream again.
  std::string text;
  bool on_error = false;          // the line stands on standard error, not standard output
  void (*wake)(void*) = nullptr;  // see console_on_message
  void* wake_context = nullptr;
};

shown_status& status_line() {
  static shown_status* line = new shown_status;  // never destroyed, as the stream
  return *line;
}

}  // namespace

void console_write(std::string_view message) {
  shown_status& status = status_line();
  std::lock_guard<std::mutex> hold(status.lock);
  // Nothing has to be erased here: either no line is shown, or it stands on the other stream.
  if (status.text.empty() || status.on_error) {
    output_write(standard_output(), message);
    if (!status.text.empty() && status.wake)
      status.wake(status.wake_context);
    return;
  }
  // With the status "3 of 9" and the message "done\n", the string is the erase sequence, "done\n",
  // "3 of 9". A message without a final line break would run into the status text.
  std::string whole(ERASE_LINE);
  whole.append(message);
  whole += status.text;
  output_write(standard_output(), whole);
  if (status.wake)
    status.wake(status.wake_context);
}

void console_write_error(std::string_view lines) {
  shown_status& status = status_line();
  std::lock_guard<std::mutex> hold(status.lock);
  if (status.on_error && !status.text.empty()) {
    std::string whole(ERASE_LINE);
    whole.append(lines);
    whole += status.text;
    write_all(2, whole.data(), whole.size());
    if (status.wake)
      status.wake(status.wake_context);
    return;
  }
  // The line stands on standard output but the text goes to standard error, so erasing, writing
  // and redrawing are separate writes in this order.
  if (!status.text.empty())
    output_write(standard_output(), ERASE_LINE);
  // Standard error is the commands' own: what the write says is no concern of
  // the console's.
  write_all(2, lines.data(), lines.size());
  if (status.text.empty())
    return;
  output_write(standard_output(), status.text);
  if (status.wake)
    status.wake(status.wake_context);
}

void console_pass_error(std::string_view bytes) {
  write_all(2, bytes.data(), bytes.size());
}

void console_on_message(void (*wake)(void*), void* context) {
  shown_status& status = status_line();
  std::lock_guard<std::mutex> hold(status.lock);
  status.wake = wake;
  status.wake_context = context;
}

void console_set_status(std::string_view line) {
  shown_status& status = status_line();
  std::lock_guard<std::mutex> hold(status.lock);
  if (status.text.empty() && line.empty())
    return;
  // The stream is chosen only when a line appears, so later updates and the final erase reach the
  // terminal that shows it.
  if (status.text.empty())
    status.on_error = console_status_terminal() == status_terminal::STANDARD_ERROR;
  std::string whole(ERASE_LINE);
  whole.append(line);
  if (status.on_error)
    write_all(2, whole.data(), whole.size());
  else
    output_write(standard_output(), whole);
  // A copy is kept because later messages draw the line again.
  status.text = line;
}

status_terminal console_status_terminal() {
  if (console_is_terminal())
    return status_terminal::STANDARD_OUTPUT;
  return console_error_takes_status() ? status_terminal::STANDARD_ERROR
                                      : status_terminal::NO_TERMINAL;
}

void console_write_to_terminal(std::string_view message) {
  const status_terminal terminal = console_status_terminal();
  // console_write takes the status lock itself, so it has to be called before this function locks
  // the same mutex.
  if (terminal == status_terminal::STANDARD_OUTPUT)
    console_write(message);
  if (terminal != status_terminal::STANDARD_ERROR)
    return;
  shown_status& status = status_line();
  std::lock_guard<std::mutex> hold(status.lock);
  const bool redrawn = status.on_error && !status.text.empty();
  std::string whole(redrawn ? ERASE_LINE : "");
  whole.append(message);
  if (redrawn)
    whole += status.text;
  write_all(2, whole.data(), whole.size());
  if (redrawn && status.wake)
    status.wake(status.wake_context);
}

bool console_lost_output() {
  output_buffer& out = standard_output();
  std::lock_guard<std::mutex> hold(out.lock);
  return out.failed;
}
