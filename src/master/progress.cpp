#include "master/progress.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/clock.h"
#include "platform/console.h"

namespace {

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(250);

std::string clock_text(double seconds) {
  const long total = std::lround(seconds);
  const long hours = total / 3600, minutes = total / 60 % 60, rest = total % 60;
  char text[32];
  if (hours > 0)
    snprintf(text, sizeof text, "%ld:%02ld:%02ld", hours, minutes, rest);
  else
    snprintf(text, sizeof text, "%ld:%02ld", minutes, rest);
  return text;
}

// The first `width` characters of UTF-8 text.
std::string cut_to(const std::string& text, int width) {
  int characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80)
      continue;  // a continuation byte
    if (characters++ == width)
      return text.substr(0, i);
  }
  return text;
}

int ended_jobs(const run_tables& tables) {
  int ended = 0;
  for (int i = 0; i < job_count(tables); ++i)
    ended += tables.jobs[i].state == job_state::JOB_DONE;
  return ended;
}

}  // namespace

std::string progress_line(const run_tables& tables, double seconds, int ended_before, int width) {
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
  const char* dot = " \xc2\xb7 ";  // U+00B7, a middle dot
  std::string line = std::to_string(ended) + "/" + std::to_string(job_count(tables)) + " done" +
                     dot + std::to_string(running) + " running" + dot + std::to_string(failed) +
                     " failed" + dot + std::to_string(waiting) + " waiting" + dot + "hosts " +
                     std::to_string(valid_places) + "/" + std::to_string(host_count(tables));
  const int ended_now = ended - ended_before;
  if (ended_now > 0 && ended < job_count(tables))
    line += dot + clock_text(seconds / ended_now * (job_count(tables) - ended)) + " left";
  return cut_to(line, width);
}

void start_progress(ticker_thread* ticker, run_tables& tables) {
  int ended_before;
  {
    std::lock_guard<std::mutex> hold(tables.table_lock);
    ended_before = ended_jobs(tables);
  }
  const double began = monotonic_now();
  start_ticker(ticker, REDRAW_EVERY, [&tables, ended_before, began] {
    std::string line;
    {
      std::lock_guard<std::mutex> hold(tables.table_lock);
      // One column short: a line that fills the width would wrap on some terminals.
      line = progress_line(tables, monotonic_now() - began, ended_before, console_columns() - 1);
    }
    console_set_status(line);
  });
}

void stop_progress(ticker_thread* ticker) {
  if (ticker->thread == nullptr)
    return;
  stop_ticker(ticker);
  console_set_status("");
}
