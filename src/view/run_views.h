// The views that RUN's settings ask for, wired into run() by its caller: the
// progress line on a terminal and the report.
#pragma once

#include <string>
#include <vector>

#include "master/run.h"
#include "master/run_view.h"
#include "view/ticker.h"

// What the views keep while the run goes on; it outlives the run() it is given to.
struct run_views {
  ticker_thread progress;
  ticker_thread report;
  std::string report_file;
  std::string started_text;    // as run() gave it
  bool report_failed = false;  // a write did not reach the file
};

std::vector<run_view> views_for(const run_settings& settings, run_views* kept);
