// A live line on a terminal with the run's state, redrawn a few times a second
// below the console's messages while the jobs run.
#pragma once

#include <string>

#include "master/tables.h"
#include "master/ticker.h"

// "12/60 done · 8 running · 1 failed · 39 waiting · hosts 19/20 · 0:42 left": jobs
// ended of all valid jobs, running, failed so far, waiting, valid host places of
// all, and the time left as M:SS or H:MM:SS, estimated from the jobs that ended
// in this run's `seconds` so far (shown once one has, and while any is left).
// `ended_before`: jobs that were done before the run began. Cut to `width`
// characters.
std::string progress_line(const run_tables& tables, double seconds, int ended_before, int width);

// Draws the line until stop_progress, at most 4 times a second.
void start_progress(ticker_thread* ticker, run_tables& tables);
// Stops drawing and erases the line.
void stop_progress(ticker_thread* ticker);
