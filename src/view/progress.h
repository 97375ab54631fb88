// A live line on a terminal with the run's state, redrawn a few times a second
// below the console's messages while the jobs run, and the line that ends a run
// there.
#pragma once

#include <string>

#include "master/run_snapshot.h"
#include "master/tables.h"
#include "view/ticker.h"

// "12/60 done · 8 running · 1 failed · 39 waiting · hosts 19/20 · 0:42 left": jobs
// ended of every job of the job list, running, failed so far (then timed out,
// stopped and not valid, once there are any), waiting, valid host places of all,
// and the time left as M:SS or H:MM:SS at Unix time `now`. The time left is the
// work left (a mean try for each waiting job, the rest of one for each running
// job) spread over the valid places, shown once 3 tries have ended in this run and
// while any job is left. At most `width` characters: whole parts go, the hosts
// first, then waiting, running, the ends other than done, and last the time left
// and done. Both lines read a snapshot with its jobs counted (wants.jobs).
std::string progress_line(const run_snapshot& run, const try_times& tries, double now, int width);

// "Finished: 6/8 completed · 1 failed · 1 not valid · 0:05 · see status.txt": of
// every job of the job list, the completed and those that failed, timed out, were
// stopped, were not valid or not run, each left out when 0. Where it does not fit
// `width` characters, "see status.txt" goes, then the time; counts that still do
// not fit go on over lines, each part whole.
std::string finished_line(const run_snapshot& run, double seconds, int width);

// "Not valid: x.out, y.out, z.out and 4 more (see status.txt)", naming fewer to fit
// `width` where the names are long; "" when set-up took every job. Set-up's list,
// which no worker changes, is read from the tables.
std::string not_valid_line(const run_tables& tables, int width);

// Draws the line until stop_progress, 4 times a second, and soon after each message.
void start_progress(ticker_thread* ticker, run_tables& tables);
// Stops drawing and erases the line.
void stop_progress(ticker_thread* ticker);
// The jobs set-up did not take, named, and how the run went, in lines that stay
// where the progress line stood.
void write_closing_lines(run_tables& tables);
