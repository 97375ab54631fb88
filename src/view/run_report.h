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
  double copied = -1;        // seconds since the run's start its test copy ended; -1: unknown
  std::string last_error{};  // the last line its commands wrote to standard error, if kept
};

// A job of the run that did not complete: it failed for good, or (once the run
// has ended) it never ran to its end.
struct report_job {
  std::string output_name;
  int tries = 0;
  int place = -1;                              // of its last try; -1: never tried
  bool has_status = false;                     // its last try ended
  int status = 0;                              // of the line that ended its last try
  try_outcome outcome = try_outcome::RUNNING;  // of its last try, when it had one
  // The last lines its commands wrote to standard error in its latest try that
  // kept some, each ending in "\n"; as written, not yet shown().
  std::string error_lines{};
};

// A group of the job list that set-up did not take, and why.
struct report_untaken {
  std::string output_name;  // empty: a group cut short at the list's end
  std::string reason;       // set-up's words, its names already shown()
};

struct report_place {  // one entry of the host list, in list order
  std::string name;
  double dropped_at = -1;  // seconds since start when it was declared not valid; -1: never
  double drained_at = -1;  // seconds since start when it was drained; -1: never
  std::string refusal{};   // why it was dropped: the last error line of a try it refused
};

struct run_report {
  std::string started_text;  // the run's start as the console shows times
  double wall_seconds = 0;   // from the start until now (or the end)
  bool finished = false;     // false: a snapshot of a run still going
  double start_clock = -1;   // the start's local time of day in seconds; -1: unknown
  int halted_after = 0;      // the failed jobs the run halted after (RUN --halt); 0: none
  bool halted_now = false;   // the halt stopped the running jobs too
  std::vector<report_place> places;
  std::vector<report_try> tries;
  // At most REPORT_LISTED_JOBS each, in job-list order, with the count of all.
  std::vector<report_job> unfinished;
  size_t unfinished_count = 0;
  std::vector<report_untaken> untaken;
  size_t untaken_count = 0;
  size_t valid_jobs = 0;  // the jobs set-up took, tried or not
};

// The jobs that did not complete, and those set-up did not take, are listed up to
// this many each; the rest are counted.
constexpr size_t REPORT_LISTED_JOBS = 1000;

// Up to this many tries every try has its own bar. Beyond it a place's lane shows
// its busy time merged to the pixel, and only the tries that did not complete keep
// a bar of their own, so that a run of a million tries still makes a page that a
// browser opens.
constexpr size_t REPORT_FULL_TRIES = 20000;

// One self-contained HTML page: inline SVG and CSS, no script, no outside
// reference. A timeline with a lane per place and a bar per try, at least 2 px
// wide, with its output name on it where it fits (its <title> names the output
// file, host, start, seconds, the copy's and the run's apart where known, and
// outcome; past REPORT_FULL_TRIES only for the tries that did not complete, over
// each lane's busy time merged) over an axis of seconds and clock times; then the
// jobs that did not complete and those set-up did not take, the jobs per outcome
// (a job counts by its last try), the wall time, each place's busy share and the 10
// longest jobs. Every name is passed through shown() and HTML-escaped: the page is
// well-formed XML too, whatever the names. A try whose place is not one of places
// counts in the tables but has no bar. A try's last error line ends its
// <title>, a job's lines stand under its row, a refused place's line beside its
// drop note, and the bars of one job on different places are joined by a line.
// The picture is drawn to a view box that takes the window's width.
std::string render_run_report(const run_report& report);
