// A command's standard error cut into whole lines for the console, so that a line
// is never split by the status line or mixed with another command's.
#pragma once

#include <string>
#include <string_view>

// A partial line goes out this long after its first byte came, even without its
// line end; a line longer than LONGEST_HELD goes out in pieces of at most that
// size. A piece ends between two characters: a UTF-8 sequence cut short at its
// end goes with the next piece.
constexpr double HOLD_SECONDS = 0.5;
constexpr size_t LONGEST_HELD = size_t{64} * 1024;

// The bytes of a line not yet ended, and when its first one came.
struct held_line {
  std::string text;
  double since = -1;  // on the monotonic clock; -1 while nothing is held
  // A piece that continues a line whose start went out already begins with
  // CONTINUED, so that it is not read as a line of its own.
  bool mark_continued = false;
  bool continues = false;  // the held text continues such a line
};
constexpr std::string_view CONTINUED = "\xe2\x80\xa6";

// Adds bytes that came at `now`: every line they end, with its "\n", is appended
// to *lines; what follows the last line end stays held. A "\r" before the "\n"
// is part of the line end, and goes.
void split_lines(held_line* held, std::string_view bytes, double now, std::string* lines);
// Appends the held part to *lines, with a "\n" of its own, once it has waited
// HOLD_SECONDS (a character whose bytes have not all come waits on, unless it is
// all there is), or at once when `at_end` (no more bytes are to come for now).
// Returns whether it did.
bool take_held(held_line* held, double now, bool at_end, std::string* lines);
// When the held part is due to go out; -1 when nothing is held.
double held_until(const held_line& held);

// How the master itself ended a command, if it did.
enum class command_stop { NONE, TIME_LIMIT, ENDED };

// How a line (without its line end) is made safe to show on the terminal: the
// rules for names (common/shown.h), or none where bytes pass as they came.
using shown_line_of = std::string (*)(std::string_view line);

// The lines as the console shows them: an adapter's "TOOL: HOST: stopped by signal
// N" for a command that the master ended says why instead ("TOOL: HOST: stopped:
// time limit"), or, when the master's own lines say it (a stop, a halt, a host
// given up), goes. Every line is then shown through `show` (nullptr: as it is).
std::string shown_error_lines(std::string_view lines, command_stop stop, shown_line_of show);

// Who a command's lines are about, both shown() already: the output name of its
// job and its host. Empty: the lines carry no prefix.
struct error_label {
  std::string job;
  std::string host;
};

// Each line of `lines` with "[HOST JOB] " before it, or "[JOB] " alone before an
// adapter's own line about that host ("rcp: HOST: ..." or "rsh: HOST: ..."),
// which names it already. As they are when the label is empty.
std::string labelled_error_lines(std::string_view lines, const error_label& label);

// The last lines a command wrote to its standard error: at most TAIL_LINES lines
// and TAIL_BYTES bytes, each line ending in "\n". A line longer than fits keeps its
// start, cut between characters, and CONTINUED at its end.
constexpr size_t TAIL_LINES = 20;
constexpr size_t TAIL_BYTES = 4096;
struct error_tail {
  std::string text;
  size_t lines = 0;
};
// Adds whole lines ("\n" after each), dropping the oldest past the bounds.
void add_to_tail(error_tail* tail, std::string_view lines);

// What the master learns of one command's standard error while it reads it: the
// label its lines get on the terminal, and the tail (added to, once the command
// has ended, with what it wrote).
struct command_errors {
  error_label label;
  error_tail tail;
};
