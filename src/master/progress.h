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
// ended of every job of the job list, running, failed so far (then timed out,
// stopped and not valid, once there are any), waiting, valid host places of all,
// and the time left as M:SS or H:MM:SS at Unix time `now`. The time left is the
// work left (a mean try for each waiting job, the rest of one for each running
// job) spread over the valid places, shown once 3 tries have ended in this run and
// while any job is left. At most `width` characters: whole parts go, the hosts
// first, then waiting, running, the ends other than done, and last the time left
// and done.
std::string progress_line(const run_tables& tables, const try_times& tries, double now, int width);

// "Finished: 6/8 completed · 1 failed · 1 not valid · 0:05 · see status.txt": of
// every job of the job list, the completed and those that failed, timed out, were
// stopped, were not valid or not run, each left out when 0. Where it does not fit
// `width` characters, "see status.txt" goes, then the time; counts that still do
// not fit go on over lines, each part whole.
std::string finished_line(const run_tables& tables, double seconds, int width);

// "Not valid: x.out, y.out, z.out and 4 more (see status.txt)", naming fewer to fit
// `width` where the names are long; "" when set-up took every job.
std::string not_valid_line(const run_tables& tables, int width);

// Draws the line until stop_progress, 4 times a second, and soon after each message.
void start_progress(ticker_thread* ticker, run_tables& tables);
// Stops drawing and erases the line.
void stop_progress(ticker_thread* ticker);
