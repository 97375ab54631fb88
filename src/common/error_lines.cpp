#include "common/error_lines.h"

namespace {

constexpr std::string_view STOP_TEXT = ": stopped by signal ";

// The line's "TOOL: HOST" when it is an adapter's line of a stop by signal.
bool stop_line_prefix(std::string_view line, std::string_view* prefix) {
  if (line.substr(0, 5) != "rcp: " && line.substr(0, 5) != "rsh: ")
    return false;
  if (line.empty() || line.back() != '\n')
    return false;
  const size_t at = line.rfind(STOP_TEXT);
  if (at == std::string_view::npos || at < 5)
    return false;
  const std::string_view number =
      line.substr(at + STOP_TEXT.size(), line.size() - 1 - at - STOP_TEXT.size());
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  *prefix = line.substr(0, at);
  return true;
}

// The length of text without a UTF-8 sequence at its end that its lead byte says
// goes on past it.
size_t whole_characters(std::string_view text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xc0) == 0x80)
      continue;  // a continuation byte: its lead stands further back
    const size_t length = c >= 0xf8 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    return length > back ? text.size() - back : text.size();
  }
  return text.size();
}

// Appends to *lines the first `length` bytes held, as a line, and keeps the rest;
// `line_ends`: they end their line.
void put_held(held_line* held, size_t length, double now, std::string* lines, bool line_ends) {
  if (held->mark_continued && held->continues)
    lines->append(CONTINUED);
  held->continues = !line_ends;
  lines->append(held->text, 0, length);
  *lines += '\n';
  held->text.erase(0, length);
  held->since = held->text.empty() ? -1 : now;
}

// Puts out the held part in pieces while it is longer than may be held. While the
// line end is still to come, a "\r" just past the longest piece waits: it may
// begin that end.
void put_long_held(held_line* held, bool end_to_come, double now, std::string* lines) {
  for (;;) {
    const size_t size = held->text.size();
    if (size <= LONGEST_HELD ||
        (end_to_come && size == LONGEST_HELD + 1 && held->text.back() == '\r'))
      return;
    const size_t piece = whole_characters(std::string_view(held->text).substr(0, LONGEST_HELD));
    put_held(held, piece == 0 ? LONGEST_HELD : piece, now, lines, false);
  }
}

}  // namespace

void split_lines(held_line* held, std::string_view bytes, double now, std::string* lines) {
  while (!bytes.empty()) {
    if (held->text.empty())
      held->since = now;
    const size_t end = bytes.find('\n');
    held->text.append(bytes.substr(0, end));
    if (end == std::string_view::npos) {
      put_long_held(held, true, now, lines);
      return;
    }
    bytes.remove_prefix(end + 1);
    if (!held->text.empty() && held->text.back() == '\r')
      held->text.pop_back();
    put_long_held(held, false, now, lines);
    put_held(held, held->text.size(), now, lines, true);
  }
}

bool take_held(held_line* held, double now, bool at_end, std::string* lines) {
  if (held->text.empty() || (!at_end && now < held_until(*held)))
    return false;
  const size_t whole = at_end ? held->text.size() : whole_characters(held->text);
  put_held(held, whole == 0 ? held->text.size() : whole, now, lines, at_end);
  return true;
}

double held_until(const held_line& held) {
  return held.text.empty() ? -1 : held.since + HOLD_SECONDS;
}

std::string shown_error_lines(std::string_view lines, command_stop stop, shown_line_of show) {
  std::string shown;
  const auto put = [&](std::string_view text) {
    if (show)
      shown.append(show(text));
    else
      shown.append(text);
    shown += '\n';
  };
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end == std::string_view::npos ? end : end + 1);
    lines.remove_prefix(line.size());
    std::string_view prefix;
    if (stop == command_stop::NONE || !stop_line_prefix(line, &prefix))
      put(line.substr(0, line.size() - (line.back() == '\n')));
    else if (stop == command_stop::TIME_LIMIT)
      put(std::string(prefix) + ": stopped: time limit");
  }
  return shown;
}

namespace {

// The host an adapter's line names: "rcp: HOST: ..." or "rsh: HOST: ...".
bool names_host(std::string_view line, std::string_view host) {
  if (line.substr(0, 5) != "rcp: " && line.substr(0, 5) != "rsh: ")
    return false;
  line.remove_prefix(5);
  return line.size() > host.size() && line.substr(0, host.size()) == host &&
         line.substr(host.size(), 2) == ": ";
}

// How many bytes of text end whole characters within `room`.
size_t fitting_characters(std::string_view text, size_t room) {
  if (text.size() <= room)
    return text.size();
  size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
    --end;
  return end;
}

}  // namespace

std::string labelled_error_lines(std::string_view lines, const error_label& label) {
  if (label.job.empty() && label.host.empty())
    return std::string(lines);
  const std::string whole = "[" + label.host + " " + label.job + "] ";
  const std::string job_only = "[" + label.job + "] ";
  std::string out;
  out.reserve(lines.size() + whole.size() * 2);
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end == std::string_view::npos ? end : end + 1);
    lines.remove_prefix(line.size());
    out += names_host(line, label.host) ? job_only : whole;
    out.append(line);
  }
  return out;
}

void add_to_tail(error_tail* tail, std::string_view lines) {
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    if (line.size() + 1 > TAIL_BYTES) {
      tail->text.append(
          line.substr(0, fitting_characters(line, TAIL_BYTES - 1 - CONTINUED.size())));
      tail->text.append(CONTINUED);
    } else {
      tail->text.append(line);
    }
    tail->text += '\n';
    ++tail->lines;
    // The oldest lines go until the rest fits.
    size_t from = 0;
    while (tail->lines > TAIL_LINES || tail->text.size() - from > TAIL_BYTES) {
      from = tail->text.find('\n', from) + 1;
      --tail->lines;
    }
    tail->text.erase(0, from);
  }
}
