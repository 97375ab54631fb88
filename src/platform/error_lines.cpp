/*
 * Cuts the bytes of a command's standard error into whole lines and rewords adapters' reports of a
 * stop. split_lines passes on finished lines and keeps an unfinished one in held_line; take_held
 * releases that part once held_until is reached or the input ends. shown_error_lines then works on
 * text already cut into lines.
 */
#include "platform/error_lines.h"

namespace {

constexpr std::string_view STOP_TEXT = ": stopped by signal ";

// The line's "TOOL: HOST" when it is an adapter's line of a stop by signal.
bool stop_line_prefix(std::string_view line, std::string_view* prefix) {
  if (line.substr(0, 5) != "rcp: " && line.substr(0, 5) != "rsh: ")
    return false;
  if (line.empty() || line.back() != '\n')
    return false;
  // The last match is taken, as a host name may hold colons. In "rsh: stopped by signal 9" the
  // match is at 3, inside the tag, so there is no host and the line is refused.
  const size_t at = line.rfind(STOP_TEXT);
  if (at == std::string_view::npos || at < 5)
    return false;
  // For "rsh: node1: stopped by signal 15\n", at is 10 and the size 33, so this takes 2 characters
  // from 30: "15". The length cannot underflow, because the match ends before the line break.
  const std::string_view number =
      line.substr(at + STOP_TEXT.size(), line.size() - 1 - at - STOP_TEXT.size());
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  *prefix = line.substr(0, at);
  return true;
}

}  // namespace

void split_lines(held_line* held, std::string_view bytes, double now, std::string* lines) {
  while (!bytes.empty()) {
    if (held->text.empty())
      held->since = now;
    const size_t end = bytes.find('\n');
    // At least 1, because held text stays shorter than LONGEST_HELD between rounds.
    const size_t room = LONGEST_HELD - held->text.size();
    if (end != std::string_view::npos && end < room) {
      lines->append(held->text);
      lines->append(bytes.substr(0, end + 1));
      held->text.clear();
      held->since = -1;
      bytes.remove_prefix(end + 1);
      continue;
    }
    if (bytes.size() < room) {
      held->text.append(bytes);
      return;
    }
    // A line too long to hold: its head goes out as a line of its own.
    held->text.append(bytes.substr(0, room));
    bytes.remove_prefix(room);
    lines->append(held->text);
    *lines += '\n';
    held->text.clear();
    held->since = -1;
  }
}

bool take_held(held_line* held, double now, bool at_end, std::string* lines) {
  // The empty test comes first: held_until gives -1 then, which any later time would pass.
  if (held->text.empty() || (!at_end && now < held_until(*held)))
    return false;
  lines->append(held->text);
  *lines += '\n';
  held->text.clear();
  held->since = -1;
  return true;
}

double held_until(const held_line& held) {
  return held.text.empty() ? -1 : held.since + HOLD_SECONDS;
}

std::string shown_error_lines(std::string_view lines, command_stop stop) {
  if (stop == command_stop::NONE)
    return std::string(lines);
  std::string shown;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    // A last line without a line break is taken whole, so the loop ends.
    const std::string_view line = lines.substr(0, end == std::string_view::npos ? end : end + 1);
    lines.remove_prefix(line.size());
    std::string_view prefix;
    if (!stop_line_prefix(line, &prefix)) {
      // Stop lines are reworded for a time limit and dropped for any other stop; the rest pass
      // unchanged.
      shown.append(line);
    } else if (stop == command_stop::TIME_LIMIT) {
      shown.append(prefix);
      shown.append(": stopped: time limit\n");
    }
  }
  return shown;
}
