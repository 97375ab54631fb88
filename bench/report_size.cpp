// The run report at scale: for runs of 10,000 to 1,000,000 tries over 200 and
// 4,096 places, the page's size, the time to take the snapshot (report_of), the
// longest a worker waited for table_lock meanwhile, and the time to render it.
// Built and run by bench/report_size.sh; prints one line a shape, times as medians.
//
//   report_size ROUNDS [TRIES PLACES]...
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "master/tables.h"
#include "platform/clock.h"
#include "view/report_file.h"
#include "view/run_report.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A run of `tries` tries, back to back on every place, 8 to 12 s each: one in 20
// failed, tried again but for one in 200 that failed for good, one in 500 lost,
// the last try of each place running. The names are as long as a batch's often
// are.
void fill(run_tables* tables, size_t tries, int places) {
  const double now = unix_time_now();
  std::vector<double> free_at(places, 0);
  for (int p = 0; p < places; ++p) {
    host_entry host;
    host.name = "node" + std::to_string(p) + ".cluster.example.org";
    tables->places.push_back(host);
  }
  int job = -1;
  for (size_t i = 0; i < tries; ++i) {
    const bool failed = i % 20 == 1, lost = i % 500 == 7;
    if (i == 0 || tables->tries.back().ended_job) {
      job_entry entry;
      entry.output_name = "results/run-2026/job" + std::to_string(++job) + ".out";
      tables->jobs.push_back(entry);
    }
    try_record attempt;
    attempt.job = job;
    attempt.place = static_cast<int>(i % places);
    attempt.started_at = free_at[attempt.place] + 0.2;
    attempt.ended_at = attempt.started_at + 8 + static_cast<double>(i % 9) / 2;
    attempt.outcome = failed ? try_outcome::FAILED
                      : lost ? try_outcome::LOST
                             : try_outcome::COMPLETED;
    attempt.ended_job = attempt.outcome == try_outcome::COMPLETED || (failed && i % 200 == 1);
    attempt.status = failed ? 1 : 0;
    if (i + places >= tries) {
      attempt.ended_at = -1;
      attempt.outcome = try_outcome::RUNNING;
      attempt.ended_job = false;
    }
    if (attempt.ended_job)
      tables->jobs.back().state = job_state::JOB_DONE;
    free_at[attempt.place] = attempt.ended_at;
    tables->tries.push_back(attempt);
  }
  // The run began as long ago as its busiest place has been busy.
  const double span = *std::max_element(free_at.begin(), free_at.end()) + 10;
  tables->started_at = now - span;
  for (try_record& attempt : tables->tries) {
    attempt.started_at += tables->started_at;
    if (attempt.ended_at >= 0)
      attempt.ended_at += tables->started_at;
  }
}

// The longest that a thread taking table_lock again and again waited for it.
struct lock_watch {
  std::atomic<bool> stop{false};
  double longest = 0;
};

void watch_lock(run_tables* tables, lock_watch* watch) {
  while (!watch->stop.load()) {
    const auto start = std::chrono::steady_clock::now();
    { std::lock_guard<std::mutex> hold(tables->table_lock); }
    watch->longest = std::max(watch->longest, seconds_since(start));
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    fprintf(stderr, "usage: report_size ROUNDS [TRIES PLACES]...\n");
    return 2;
  }
  const int rounds = std::max(1, atoi(argv[1]));
  printf("%9s %7s %10s %9s %12s %11s %9s\n", "tries", "places", "page MB", "bars", "snapshot ms",
         "lock max ms", "render ms");
  for (int a = 2; a + 1 < argc; a += 2) {
    const size_t tries = strtoul(argv[a], nullptr, 10);
    const int places = atoi(argv[a + 1]);
    run_tables tables;
    fill(&tables, tries, places);
    std::vector<double> snapshot, waited, render;
    size_t bytes = 0, bars = 0;
    for (int r = 0; r < rounds; ++r) {
      lock_watch watch;
      std::thread watcher(watch_lock, &tables, &watch);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      auto start = std::chrono::steady_clock::now();
      const run_report report = report_of(tables, "Thu Dec 24 16:13:58 2026", false);
      snapshot.push_back(seconds_since(start));
      watch.stop = true;
      watcher.join();
      waited.push_back(watch.longest);
      start = std::chrono::steady_clock::now();
      const std::string page = render_run_report(report);
      render.push_back(seconds_since(start));
      bytes = page.size();
      bars = 0;
      for (size_t at = page.find("<rect class=\"bar "); at != std::string::npos;
           at = page.find("<rect class=\"bar ", at + 1))
        ++bars;
    }
    printf("%9zu %7d %10.2f %9zu %12.1f %11.2f %9.1f\n", tries, places,
           static_cast<double>(bytes) / 1e6, bars, median(snapshot) * 1e3, median(waited) * 1e3,
           median(render) * 1e3);
    fflush(stdout);
  }
  return 0;
}
