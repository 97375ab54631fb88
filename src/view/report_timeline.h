// The run report's timeline: a lane per place and a bar per try (past
// REPORT_FULL_TRIES, each lane's busy time merged, with a bar for each try that did
// not complete), over an axis of seconds and clock times.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "view/run_report.h"

// The plot's width in pixels, which the timeline is drawn to.
constexpr double PLOT_WIDTH = 940;

// What bounds the page past REPORT_FULL_TRIES: a merged lane's spans are at least a
// pixel wide and a pixel apart, so a lane holds at most PLOT_WIDTH / 2 + 1 of them
// (about 12 bytes each), whatever its tries; a place costs a few hundred bytes more
// (its label, drop note and table row). What grows with the run is only the bars of
// the tries that did not complete (about 200 bytes each, with a name on it up to
// 100 more); the lists of jobs that did not complete or were not taken stop at
// REPORT_LISTED_JOBS rows (about 200 bytes each). A page of a million tries over
// 4,096 places takes at most about 25 MB besides those bars, one of 100,000 mostly
// completed tries a few MB.
constexpr double MAX_MERGED_SPANS = PLOT_WIDTH / 2 + 1;

// The busy spans of every place, in seconds: lane p's are spans[first[p]] up to
// spans[first[p + 1]], by their start.
struct busy_span {
  double from, to;
};
struct place_spans {
  std::vector<busy_span> spans;
  std::vector<size_t> first;
};

place_spans spans_of(const run_report& report);

// The seconds each place was busy: its tries' spans merged, so that tries that
// overlap (a lost try and the next) count once.
std::vector<double> busy_seconds(const place_spans& lanes);

// The timeline as an inline SVG, its lanes' busy time merged when `merged`.
void put_timeline(const run_report& report, const place_spans& lanes,
                  const std::vector<double>& busy, bool merged, std::string* page);
