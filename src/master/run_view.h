// What a run shows of itself beyond the console's messages and the status file:
// its views (the progress line, the report: src/view/), which sit above the core.
// The caller of run() hands them in, and the core reaches them only through these
// calls; a view reads the tables through take_snapshot (master/run_snapshot.h).
#pragma once

#include <functional>
#include <string>

#include "master/tables.h"

struct run_view {
  // As the jobs start; started_text is the run's start as the console said it.
  std::function<void(run_tables& tables, const std::string& started_text)> start;
  // Once the jobs have ended, also after a stop: what it could not do, for the
  // run to report and fail on; "" when nothing.
  std::function<std::string(run_tables& tables)> stop;
  // Last, once the summary is written: the lines that stay on the terminal.
  std::function<void(run_tables& tables)> close;
};
