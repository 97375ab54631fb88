#include "view/progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include "common/shown.h"
#include "folder/run_files.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace {

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(250);
// A redraw after a message waits this long after the last: every message of a busy
// run would count the whole table otherwise.
constexpr auto REDRAW_AT_MOST_EVERY = std::chrono::milliseconds(40);
// Tries that must have ended before their mean says anything.
constexpr int TRIES_FOR_AN_ESTIMATE = 3;

const char DOT[] = " \xc2\xb7 ";  // U+00B7, a middle dot, between blanks
// The jobs set-up did not take that the console names before the closing line.
constexpr size_t NOT_VALID_NAMED = 3;

std::string clock_text(double seconds) {
  const long total = std::lround(std::max(seconds, 0.0));
  const long hours = total / 3600, minutes = total / 60 % 60, rest = total % 60;
  char text[32];
  if (hours > 0)
    snprintf(text, sizeof text, "%ld:%02ld:%02ld", hours, minutes, rest);
  else
    snprintf(text, sizeof text, "%ld:%02ld", minutes, rest);
  return text;
}

int characters(const std::string& text) {
  int n = 0;
  for (unsigned char c : text)
    n += (c & 0xc0) != 0x80;
  return n;
}

// A line's parts, joined by DOT, each with the rank at which it goes when the
// line is too wide: the highest first.
struct line_part {
  std::string text;
  int drop_rank;
};

std::string joined(const std::vector<line_part>& parts) {
  std::string line;
  for (const line_part& part : parts)
    line += (line.empty() ? "" : DOT) + part.text;
  return line;
}

// Leaves out whole parts, the highest rank first, until the line fits `width`
// characters; a part is never cut, and one of rank 0 never left out.
std::string fitted(std::vector<line_part> parts, int width) {
  std::string line = joined(parts);
  while (characters(line) > width) {
    auto dropped = std::max_element(
        parts.begin(), parts.end(),
        [](const line_part& a, const line_part& b) { return a.drop_rank < b.drop_rank; });
    if (dropped == parts.end() || dropped->drop_rank == 0)
      break;
    parts.erase(dropped);
    line = joined(parts);
  }
  return line;
}

std::string count_text(int count, const char* what) {
  return std::to_string(count) + " " + what;
}

// The seconds left: a mean try for each waiting job and what a mean try has
// left for each running one, over the places that can take them; -1 when there is
// nothing to go by.
double seconds_left(const try_times& tries, double now, int running, int waiting, int places) {
  const int lanes = std::min(places, running + waiting);
  if (tries.ended < TRIES_FOR_AN_ESTIMATE || lanes <= 0)
    return -1;
  const double mean = tries.ended_seconds / tries.ended;
  double work = waiting * mean;
  int timed = 0;
  for (double since : tries.running_since) {
    if (timed++ == running)
      break;
    work += std::max(mean - (now - since), 0.0);
  }
  // Jobs marked running whose try is not noted yet have all of theirs before them.
  work += std::max(running - timed, 0) * mean;
  return work / lanes;
}

struct redraw_context {
  run_tables* tables;
  try_scan scan;
};

}  // namespace

std::string progress_line(const run_snapshot& run, const try_times& tries, double now, int width) {
  const job_counts& t = run.jobs;
  const int valid_places = run.valid_places;
  std::vector<line_part> parts = {
      {std::to_string(t.ended()) + "/" + std::to_string(t.all) + " done", 1},
      {count_text(t.running, "running"), 7},
      {count_text(t.failed, "failed"), 3},
  };
  // The ends that most runs never see are shown once there is one.
  if (t.timed_out > 0)
    parts.push_back({count_text(t.timed_out, "timed out"), 4});
  if (t.stopped > 0)
    parts.push_back({count_text(t.stopped, "stopped"), 5});
  if (t.not_valid > 0)
    parts.push_back({count_text(t.not_valid, "not valid"), 6});
  parts.push_back({count_text(t.waiting, "waiting"), 8});
  parts.push_back({"hosts " + std::to_string(valid_places) + "/" + std::to_string(run.places), 9});
  const double seconds = seconds_left(tries, now, t.running, t.waiting, valid_places);
  if (seconds >= 0 && t.running + t.waiting > 0)
    parts.push_back({clock_text(seconds) + " left", 2});
  return fitted(parts, width);
}

std::string finished_line(const run_snapshot& run, double seconds, int width) {
  const job_counts& t = run.jobs;
  std::vector<std::string> counts = {"Finished: " + std::to_string(t.completed) + "/" +
                                     std::to_string(t.all) + " completed"};
  const int not_run = t.all - t.ended() - t.not_valid;
  const std::pair<int, const char*> others[] = {{t.failed, "failed"},
                                                {t.timed_out, "timed out"},
                                                {t.stopped, "stopped"},
                                                {t.not_valid, "not valid"},
                                                {not_run, "not run"}};
  for (const auto& other : others) {
    if (other.first > 0)
      counts.push_back(count_text(other.first, other.second));
  }
  std::vector<line_part> parts;
  parts.reserve(counts.size() + 2);
  for (const std::string& count : counts)
    parts.push_back({count, 0});
  parts.push_back({clock_text(seconds), 1});
  parts.push_back({std::string("see ") + STATUS_FILE, 2});
  std::string line = fitted(parts, width);
  if (characters(line) <= width)
    return line;
  // Too narrow even for the counts: they go on over lines, whole, so that they
  // still add up.
  line = counts[0];
  int used = characters(line);
  for (size_t i = 1; i < counts.size(); ++i) {
    const int more = characters(DOT) + characters(counts[i]);
    if (used + more <= width) {
      line += DOT + counts[i];
      used += more;
    } else {
      line += "\n" + counts[i];
      used = characters(counts[i]);
    }
  }
  return line;
}

std::string not_valid_line(const run_tables& tables, int width) {
  const size_t all = tables.untaken_count;
  if (all == 0)
    return "";
  const std::string end = std::string(" (see ") + STATUS_FILE + ")";
  std::vector<std::string> names;
  for (size_t i = 0; i < std::min<size_t>(tables.untaken.size(), NOT_VALID_NAMED); ++i) {
    const std::string& name = tables.untaken[i].output_name;
    names.push_back(name.empty() ? "an incomplete last job" : shown(name));
  }
  // Fewer names where they are long; at the least, the count.
  for (size_t named = names.size();; --named) {
    std::string line = "Not valid: ";
    for (size_t i = 0; i < named; ++i)
      line += (i == 0 ? "" : (i + 1 == named && named == all ? " and " : ", ")) + names[i];
    if (named == 0)
      line += std::to_string(all) + (all == 1 ? " job" : " jobs");
    else if (all > named)
      line += " and " + std::to_string(all - named) + " more";
    line += end;
    if (named == 0 || characters(line) <= width)
      return line;
  }
}

void start_progress(ticker_thread* ticker, run_tables& tables) {
  auto context = std::make_shared<redraw_context>();
  context->tables = &tables;
  start_ticker(
      ticker, REDRAW_EVERY,
      [context] {
        // Counted afresh at every redraw, under the lock the workers change it under.
        snapshot_wants wants;
        wants.jobs = true;
        wants.scan = &context->scan;
        const run_snapshot run = take_snapshot(*context->tables, wants);
        // One column short: a line that fills the width would wrap on some terminals.
        console_set_status(progress_line(run, context->scan.times, run.now, console_columns() - 1));
      },
      REDRAW_AT_MOST_EVERY);
  if (ticker->thread != nullptr)
    console_on_message([](void* t) { wake_ticker(static_cast<ticker_thread*>(t)); }, ticker);
}

void stop_progress(ticker_thread* ticker) {
  if (ticker->thread == nullptr)
    return;
  console_on_message(nullptr, nullptr);
  stop_ticker(ticker);
  console_set_status("");
}

void write_closing_lines(run_tables& tables) {
  // One column short, as the progress line.
  const int width = console_columns() - 1;
  const std::string not_valid = not_valid_line(tables, width);
  if (!not_valid.empty())
    console_write_to_terminal(not_valid + "\n");
  snapshot_wants wants;
  wants.jobs = true;
  const run_snapshot run = take_snapshot(tables, wants);
  console_write_to_terminal(finished_line(run, run.now - run.started_at, width) + "\n");
}
