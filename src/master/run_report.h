// The run report: one HTML page that shows how the run used its hosts, for an
// operator to open in any browser, also offline.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "master/tables.h"

struct report_try {         // one try of a job on one host place
  int place = -1;           // index into places
  std::string output_name;  // the job's output file (its name)
  double start = 0;         // seconds since the run's start
  double end = 0;           // seconds since the run's start (for RUNNING: now)
  try_outcome outcome = try_outcome::RUNNING;
};

struct report_place {  // one entry of the host list, in list order
  std::string name;
  double dropped_at = -1;  // seconds since start when it was declared not valid; -1: never
  double drained_at = -1;  // seconds since start when it was drained; -1: never
};

struct run_report {
  std::string started_text;  // the run's start as the console shows times
  double wall_seconds = 0;   // from the start until now (or the end)
  bool finished = false;     // false: a snapshot of a run still going
  std::vector<report_place> places;
  std::vector<report_try> tries;
};

// Up to this many tries every try has its own bar. Beyond it a place's lane shows
// its busy time merged to the pixel, and only the tries that did not complete keep
// a bar of their own, so that a run of a million tries still makes a page that a
// browser opens.
constexpr size_t REPORT_FULL_TRIES = 20000;

// One self-contained HTML page: inline SVG and CSS, no script, no outside
// reference. A timeline with a lane per place and a bar per try (its <title> names
// the output file, host, start, seconds and outcome; past REPORT_FULL_TRIES only
// for the tries that did not complete, over each lane's busy time merged), then
// the jobs per outcome (a job counts by its last try), the wall time, each place's
// busy share and the 10 longest jobs. Every name is passed through shown() and
// HTML-escaped: the page is well-formed XML too, whatever the names. A try whose
// place is not one of places counts in the tables but has no bar.
std::string render_run_report(const run_report& report);
