#include "master/progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/clock.h"
#include "platform/console.h"
#include "remote/run_folder.h"

namespace {

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(250);
// A redraw after a message waits this long after the last: every message of a busy
// run would count the whole table otherwise.
constexpr auto REDRAW_AT_MOST_EVERY = std::chrono::milliseconds(40);
// Tries that must have ended before their mean says anything.
constexpr int TRIES_FOR_AN_ESTIMATE = 3;

const char DOT[] = " \xc2\xb7 ";  // U+00B7, a middle dot, between blanks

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

// The first `width` characters of UTF-8 text.
std::string cut_to(const std::string& text, int width) {
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80)
      continue;  // a continuation byte
    if (count++ == width)
      return text.substr(0, i);
  }
  return text;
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

void scan_tries(const run_tables& tables, try_scan* scan) {
  for (; scan->seen < tables.tries.size(); ++scan->seen)
    scan->running.push_back(scan->seen);
  try_times& times = scan->times;
  times.running_since.clear();
  size_t kept = 0;
  for (size_t index : scan->running) {
    const try_record& attempt = tables.tries[index];
    if (attempt.ended_at < 0) {
      times.running_since.push_back(attempt.started_at);
      scan->running[kept++] = index;
      continue;
    }
    ++times.ended;
    times.ended_seconds += std::max(attempt.ended_at - attempt.started_at, 0.0);
  }
  scan->running.resize(kept);
}

std::string progress_line(const run_tables& tables, const try_times& tries, double now, int width) {
  int ended = 0, running = 0, failed = 0, waiting = 0, valid_places = 0;
  for (int i = 0; i < job_count(tables); ++i) {
    const job_entry& job = tables.jobs[i];
    ended += job.state == job_state::JOB_DONE;
    running += job.state == job_state::JOB_RUNNING;
    failed += job_failed(job);
    waiting += job.state == job_state::JOB_WAITING || job.state == job_state::JOB_READY;
  }
  for (int h = 0; h < host_count(tables); ++h)
    valid_places += place_in_use(tables.places[h]);
  const std::string counts = std::to_string(ended) + "/" + std::to_string(job_count(tables)) +
                             " done" + DOT + std::to_string(running) + " running" + DOT +
                             std::to_string(failed) + " failed" + DOT + std::to_string(waiting) +
                             " waiting";
  const std::string hosts = DOT + std::string("hosts ") + std::to_string(valid_places) + "/" +
                            std::to_string(host_count(tables));
  std::string left;
  const double seconds = seconds_left(tries, now, running, waiting, valid_places);
  if (seconds >= 0 && ended < job_count(tables))
    left = DOT + clock_text(seconds) + " left";
  std::string whole = counts + hosts + left;
  if (characters(whole) <= width)
    return whole;
  return cut_to(counts + left, width);
}

std::string finished_line(const run_tables& tables, int jobs_in_list, double seconds) {
  int completed = 0, failed = 0;
  for (int i = 0; i < job_count(tables); ++i) {
    const job_entry& job = tables.jobs[i];
    completed += job.state == job_state::JOB_DONE && !job_failed(job);
    failed += job_failed(job);
  }
  const int not_run = std::max(jobs_in_list - completed - failed, 0);
  return "Finished: " + std::to_string(completed) + " of " + std::to_string(jobs_in_list) +
         " jobs completed" + DOT + std::to_string(failed) + " failed" + DOT +
         std::to_string(not_run) + " not run" + DOT + clock_text(seconds) + DOT + "details in " +
         STATUS_FILE;
}

void start_progress(ticker_thread* ticker, run_tables& tables) {
  auto context = std::make_shared<redraw_context>();
  context->tables = &tables;
  start_ticker(
      ticker, REDRAW_EVERY,
      [context] {
        run_tables& t = *context->tables;
        std::string line;
        {
          // Counted afresh at every redraw, under the lock the workers change it under.
          std::lock_guard<std::mutex> hold(t.table_lock);
          scan_tries(t, &context->scan);
          // One column short: a line that fills the width would wrap on some terminals.
          line = progress_line(t, context->scan.times, unix_time_now(), console_columns() - 1);
        }
        console_set_status(line);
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
