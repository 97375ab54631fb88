// A live line on a terminal with the run's state, redrawn a few times a second
// below the console's messages while the jobs run, and the line that ends a run
// there.
#pragma once

#include <string>
#include <vector>

#include "master/tables.h"
#include "master/ticker.h"

// What the tries that ended in this run took, and when the running ones began:
// what the time left is estimated from.
struct try_times {
  int ended = 0;
  double ended_seconds = 0;           // their run times added up
  std::vector<double> running_since;  // Unix times
};

// The tables' tries looked at so far, so that a redraw looks again only at those
// that were running and those begun since.
struct try_scan {
  size_t seen = 0;
  std::vector<size_t> running;
  try_times times;
};
// Brings scan->times up to date with the tables' tries. Called with table_lock held.
void scan_tries(const run_tables& tables, try_scan* scan);

// "12/60 done · 8 running · 1 failed · 39 waiting · hosts 19/20 · 0:42 left": jobs
// ended of all valid jobs, running, failed so far, waiting, valid host places of
// all, and the time left as M:SS or H:MM:SS at Unix time `now`. The time left is
// the work left (a mean try for each waiting job, the rest of one for each running
// job) spread over the valid places, shown once 3 tries have ended in this run and
// while any job is left. At most `width` characters: the hosts go first, then the
// line is cut.
std::string progress_line(const run_tables& tables, const try_times& tries, double now, int width);

// "Finished: 3 of 5 jobs completed · 1 failed · 1 not run · 0:03 · details in
// status.txt": `jobs_in_list` counts every job of the job list, valid or not; those
// not completed nor failed were not run.
std::string finished_line(const run_tables& tables, int jobs_in_list, double seconds);

// Draws the line until stop_progress, 4 times a second, and soon after each message.
void start_progress(ticker_thread* ticker, run_tables& tables);
// Stops drawing and erases the line.
void stop_progress(ticker_thread* ticker);
