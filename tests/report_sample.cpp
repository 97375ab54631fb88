// The run report of a fixed sample run, for the browser test and the README's
// picture: seven places (one name twice, two dropped), twenty-one tries with every
// outcome, the jobs that did not complete and two that were not valid.
//
//   report_sample PAGE.html [TITLES]
//
// TITLES gets the text each bar's <title> must show in a browser's DOM, one a line,
// written here from the sample itself rather than by the code under test.
//
//   report_sample --why PAGE.html
//
// A short run that shows why things went wrong: a host that refused its copy, the
// job moved from it, and a program that failed with its error lines.
#include <stdio.h>

#include <fstream>
#include <string>

#include "view/run_report.h"

namespace {

run_report sample() {
  run_report report;
  report.started_text = "Thu Dec 24 16:13:58 2026";
  report.wall_seconds = 240;
  report.finished = false;
  report.start_clock = 16 * 3600 + 13 * 60 + 58;
  report.places = {{"alpha", -1}, {"bravo", -1},   {"bravo", -1}, {"charlie", 95.5},
                   {"delta", -1}, {"r&d-lab", -1}, {"echo", 0.9}};
  using ended = try_outcome;
  report.tries = {
      {0, "job01.out", 0.2, 61.4, ended::COMPLETED},
      {1, "job02.out", 0.3, 48.9, ended::COMPLETED},
      {2, "job03.out", 0.3, 12.7, ended::FAILED},
      {3, "job04.out", 0.4, 95.5, ended::LOST},
      {4, "job05.out", 0.5, 90.5, ended::TIMED_OUT},
      {5, "job06.out", 0.6, 70.1, ended::COMPLETED},
      {2, "job03.out", 13.0, 59.8, ended::COMPLETED},
      {1, "job07.out", 49.2, 101.0, ended::COMPLETED},
      {2, "job08.out", 60.1, 64.3, ended::FAILED},
      {0, "job09.out", 61.7, 130.2, ended::COMPLETED},
      {2, "job08.out", 64.6, 118.0, ended::COMPLETED},
      {5, "job10.out", 70.4, 140.9, ended::COMPLETED},
      {4, "job05.out", 90.9, 181.0, ended::TIMED_OUT},
      {1, "job04.out", 101.3, 170.8, ended::COMPLETED},
      {2, "job11.out", 118.3, 200.4, ended::STOPPED},
      {0, "job12.out", 130.5, 196.2, ended::COMPLETED},
      {5, "job13.out", 141.2, 240.0, ended::RUNNING},
      {1, "job14.out", 171.1, 175.6, ended::FAILED},
      {1, "job14.out", 176.0, 240.0, ended::RUNNING},
      {0, "job15.out", 196.5, 240.0, ended::RUNNING},
      {6, "job16.out", 0.4, 0.9, ended::REFUSED},
  };
  // The test copy takes 0.3 s, or all of a refused try.
  for (report_try& t : report.tries)
    t.copied = t.outcome == ended::REFUSED ? t.end : t.start + 0.3;
  report.unfinished = {{"job05.out", 2, 4, true, 137, ended::TIMED_OUT},
                       {"job11.out", 1, 2, true, 143, ended::STOPPED}};
  report.unfinished_count = 2;
  report.untaken = {{"job17.out", "Executable file prog17 could not be found."},
                    {"job18.out", "Mode stdd is not valid."}};
  report.untaken_count = 2;
  return report;
}

run_report why_sample() {
  run_report report;
  report.started_text = "Mon Jan 04 16:13:58 2027";
  report.wall_seconds = 2.6;
  report.finished = true;
  report.start_clock = 16 * 3600 + 13 * 60 + 58;
  report.places = {{"node1", -1}, {"node2", -1}, {"node3", 0.3}};
  report.places[2].refusal = "rcp: node3: Connection refused";
  using ended = try_outcome;
  report.tries = {
      {2, "noisy.out", 0, 0.3, ended::REFUSED},     {0, "good.out", 0, 1.2, ended::COMPLETED},
      {1, "bad.out", 0, 0.9, ended::FAILED},        {1, "noisy.out", 0.9, 2.5, ended::COMPLETED},
      {0, "other.out", 1.2, 2.1, ended::COMPLETED},
  };
  report.tries[0].last_error = "rcp: node3: Connection refused";
  report.tries[2].last_error = "bad: cannot parse input";
  for (report_try& t : report.tries)
    t.copied = t.outcome == ended::REFUSED ? t.end : t.start + 0.1;
  report.unfinished = {{"bad.out", 1, 1, true, 3, ended::FAILED}};
  report.unfinished[0].error_lines = "bad: reading in2\nbad: cannot parse input\n";
  report.unfinished_count = 1;
  return report;
}

const char* word(try_outcome outcome) {
  switch (outcome) {
    case try_outcome::COMPLETED:
      return "completed";
    case try_outcome::FAILED:
      return "failed";
    case try_outcome::TIMED_OUT:
      return "timed out";
    case try_outcome::REFUSED:
      return "host refused";
    case try_outcome::LOST:
      return "lost";
    case try_outcome::STOPPED:
      return "stopped";
    case try_outcome::RUNNING:
      break;
  }
  return "running";
}

// As a browser serialises a text node: & < > as entities.
std::string as_dom_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--why") {
    std::ofstream page(argv[2], std::ios::binary);
    page << render_run_report(why_sample());
    return page.flush() ? 0 : 1;
  }
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: report_sample PAGE.html [TITLES] | --why PAGE.html\n");
    return 2;
  }
  const run_report report = sample();
  std::ofstream page(argv[1], std::ios::binary);
  page << render_run_report(report);
  if (!page.flush()) {
    fprintf(stderr, "report_sample: cannot write %s\n", argv[1]);
    return 1;
  }
  if (argc == 3) {
    std::ofstream titles(argv[2], std::ios::binary);
    for (const report_try& t : report.tries) {
      char line[512];
      snprintf(line, sizeof line, "%s on %s: start %.3f s, %.3f s (copy %.3f s, run %.3f s), %s\n",
               t.output_name.c_str(), report.places[t.place].name.c_str(), t.start, t.end - t.start,
               t.copied - t.start, t.end - t.copied, word(t.outcome));
      titles << as_dom_text(line);
    }
    if (!titles.flush()) {
      fprintf(stderr, "report_sample: cannot write %s\n", argv[2]);
      return 1;
    }
  }
  return 0;
}
