/*
 * Finds the first marker line in a stream that arrives in pieces of any size, and passes the other
 * bytes on in their order. take_stderr gathers a line across calls until its newline and gives it
 * to parse_pid_marker; once that sets the pid, the search is over. end_stderr must follow the last
 * call, or an unfinished line is lost.
 */
#include "ssh/pid_marker.h"

#include <cstring>

namespace {

// Longer than any marker line: held no longer, it cannot be one.
constexpr size_t LONGEST_MARKER = 64;

}  // namespace

bool parse_pid_marker(std::string_view line, long* pid) {
  std::string_view marker = PID_MARKER;
  if (line.substr(0, marker.size()) != marker)
    return false;
  std::string_view digits = line.substr(marker.size());
  if (digits.empty() || digits.size() > 10 || digits[0] == '0')
    return false;
  long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  if (value <= 1 || value > 0x7fffffffL)
    return false;
  *pid = value;
  return true;
}

void take_stderr(marker_filter* filter, const char* bytes, size_t n, held_stderr* held) {
  while (n > 0 && filter->pid == 0) {
    const void* end = std::memchr(bytes, '\n', n);
    size_t used = end ? static_cast<size_t>(static_cast<const char*>(end) - bytes) + 1 : n;
    filter->line.append(bytes, used);
    bytes += used;
    n -= used;
    if (end == nullptr) {
      // A marker is 18 characters and at most 10 digits, 28 in all. A longer start is passed on at
      // once, and mid_line keeps the rest of that line from being parsed as a new one.
      if (filter->line.size() > LONGEST_MARKER) {
        hold_stderr(held, filter->line.data(), filter->line.size());
        filter->line.clear();
        filter->mid_line = true;
      }
      return;
    }
    std::string_view whole(filter->line.data(), filter->line.size() - 1);
    if (filter->mid_line || !parse_pid_marker(whole, &filter->pid))
      hold_stderr(held, filter->line.data(), filter->line.size());
    filter->line.clear();
    filter->mid_line = false;
  }
  // Bytes that came in the same call behind the marker's newline leave here.
  if (n > 0)
    hold_stderr(held, bytes, n);
}

void end_stderr(marker_filter* filter, held_stderr* held) {
  hold_stderr(held, filter->line.data(), filter->line.size());
  filter->line.clear();
}
