#include "view/run_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "common/shown.h"
#include "platform/process.h"
#include "support/file_bytes.h"
#include "support/scratch.h"
#include "view/report_file.h"

namespace {

// The text of every bar's <title>, in page order.
std::vector<std::string> bar_titles(const std::string& page) {
  static const std::regex bar("<rect class=\"bar [a-z-]+\"[^>]*><title>([^<]*)</title></rect>");
  std::vector<std::string> titles;
  for (std::sregex_iterator i(page.begin(), page.end(), bar), end; i != end; ++i)
    titles.push_back((*i)[1]);
  return titles;
}

size_t count_of(const std::string& page, const std::string& text) {
  size_t count = 0;
  for (size_t at = page.find(text); at != std::string::npos; at = page.find(text, at + 1))
    ++count;
  return count;
}

run_report sample() {
  run_report report;
  report.started_text = "Thu Dec 24 16:13:58 2026";
  report.wall_seconds = 20;
  report.finished = true;
  report.places = {{"node1", -1}, {"node2", 12.5}, {"node1", -1}};
  report.tries = {
      {0, "a.out", 0, 10, try_outcome::COMPLETED},  {1, "b.out", 1, 3.25, try_outcome::FAILED},
      {2, "b.out", 3.5, 6, try_outcome::COMPLETED}, {1, "c.out", 4, 12.5, try_outcome::LOST},
      {2, "c.out", 13, 18, try_outcome::TIMED_OUT}, {0, "d.out", 10, 20, try_outcome::STOPPED},
      {2, "e.out", 18, 20, try_outcome::RUNNING},
  };
  return report;
}

// The rows of the table with that id, each row's cells as text (tags left out).
std::vector<std::vector<std::string>> table_rows(const std::string& page, const std::string& id) {
  const size_t from = page.find("<table id=\"" + id + "\">");
  if (from == std::string::npos)
    return {};
  const std::string table = page.substr(from, page.find("</table>", from) - from);
  static const std::regex row("<tr>(.*?)</tr>"), cell("<t[dh][^>]*>(.*?)</t[dh]>"), tag("<[^>]*>");
  std::vector<std::vector<std::string>> rows;
  for (std::sregex_iterator r(table.begin(), table.end(), row), end; r != end; ++r) {
    const std::string cells = (*r)[1];
    rows.emplace_back();
    for (std::sregex_iterator c(cells.begin(), cells.end(), cell); c != end; ++c)
      rows.back().push_back(std::regex_replace(std::string((*c)[1]), tag, ""));
  }
  return rows;
}

// Each bar's width and the name written on it ("" for none), in page order.
std::vector<std::pair<double, std::string>> bars_and_names(const std::string& page) {
  static const std::regex bar(
      "<rect class=\"bar [a-z-]+\"[^>]* width=\"([0-9.]+)\"[^>]*><title>[^<]*</title></rect>\n"
      "(<text class=\"name [a-z-]+\"[^>]*>([^<]*)</text>\n)?");
  std::vector<std::pair<double, std::string>> bars;
  for (std::sregex_iterator i(page.begin(), page.end(), bar), end; i != end; ++i)
    bars.emplace_back(std::stod((*i)[1]), (*i)[3]);
  return bars;
}

// The clock times under the axis, in page order.
std::vector<std::string> clock_labels(const std::string& page) {
  static const std::regex clock("<text class=\"clock\"[^>]*>([^<]*)</text>");
  std::vector<std::string> labels;
  for (std::sregex_iterator i(page.begin(), page.end(), clock), end; i != end; ++i)
    labels.push_back((*i)[1]);
  return labels;
}

TEST(RunReport, OneBarPerTryTitledWithFileHostStartSecondsAndOutcome) {
  const std::string page = render_run_report(sample());
  const std::vector<std::string> expected = {
      "a.out on node1: start 0.000 s, 10.000 s, completed",
      "b.out on node2: start 1.000 s, 2.250 s, failed",
      "b.out on node1: start 3.500 s, 2.500 s, completed",
      "c.out on node2: start 4.000 s, 8.500 s, lost",
      "c.out on node1: start 13.000 s, 5.000 s, timed out",
      "d.out on node1: start 10.000 s, 10.000 s, stopped",
      "e.out on node1: start 18.000 s, 2.000 s, running",
  };
  EXPECT_EQ(bar_titles(page), expected);
  EXPECT_EQ(count_of(page, "<rect class=\"bar "), expected.size());
  // Each bar has its outcome's class, which gives its colour.
  EXPECT_EQ(count_of(page, "<rect class=\"bar completed\""), 2u);
  EXPECT_EQ(count_of(page, "<rect class=\"bar timed-out\""), 1u);
}

// A try is at least 2 px wide, however short; the end of its output name stands
// on it where a few characters fit (about 6.5 px each, an East Asian one twice
// that), escaped as every name is.
TEST(RunReport, BarsAreAtLeastTwoPixelsWideAndNamedWhereTheyFit) {
  struct test_case {
    double seconds;  // at 940 s of wall time a second is a pixel
    std::string output_name;
    double width;
    std::string name;  // on the bar
  };
  const test_case cases[] = {
      {0, "a.out", 2, ""},
      {0.4, "a.out", 2, ""},
      {10, "a.out", 10, ""},
      {40, "a.out", 40, "a.out"},
      {100, "results/job12.out", 100, "\xe2\x80\xa6lts/job12.out"},
      {100, "<b>&x", 100, "&lt;b&gt;&amp;x"},
      {130, "o\xe2\x80\xaeut", 130, "o\\xe2\\x80\\xaeut"},
      {90, "o\xe2\x80\xaeut", 90, "\xe2\x80\xa6\\x80\\xaeut"},
      {60, "\xe6\x95\xb0\xe6\x8d\xae.out", 60, "\xe6\x95\xb0\xe6\x8d\xae.out"},
      {55, "\xe6\x95\xb0\xe6\x8d\xae.out", 55, "\xe2\x80\xa6\xe6\x8d\xae.out"},
  };
  for (const test_case& c : cases) {
    run_report report;
    report.wall_seconds = 940;
    report.places = {{"node1", -1}};
    report.tries = {{0, c.output_name, 100, 100 + c.seconds, try_outcome::FAILED}};
    const auto bars = bars_and_names(render_run_report(report));
    ASSERT_EQ(bars.size(), 1u) << c.output_name;
    EXPECT_NEAR(bars[0].first, c.width, 0.01) << c.output_name;
    EXPECT_EQ(bars[0].second, c.name) << c.seconds;
  }
}

// Where the run knows when the test copy ended, the title gives the copy's
// seconds and the run's apart.
TEST(RunReport, TitleGivesTheCopyAndTheRunApart) {
  struct test_case {
    double copied;  // the try runs from 0 to 10 s
    std::string title;
  };
  const test_case cases[] = {
      {-1, "a.out on node1: start 0.000 s, 10.000 s, completed"},
      {0.25, "a.out on node1: start 0.000 s, 10.000 s (copy 0.250 s, run 9.750 s), completed"},
      {10, "a.out on node1: start 0.000 s, 10.000 s (copy 10.000 s, run 0.000 s), completed"},
      {12, "a.out on node1: start 0.000 s, 10.000 s (copy 10.000 s, run 0.000 s), completed"},
  };
  for (const test_case& c : cases) {
    run_report report = sample();
    report.tries[0].copied = c.copied;
    EXPECT_EQ(bar_titles(render_run_report(report))[0], c.title) << c.copied;
  }
  EXPECT_NE(render_run_report(sample()).find("The run log's seconds of a job count from its "
                                             "first command"),
            std::string::npos);
}

// A failed test copy is a host that refused the job: an outcome of its own.
TEST(RunReport, AFailedTestCopyIsDrawnAsHostRefused) {
  run_report report = sample();
  report.tries[3].outcome = try_outcome::REFUSED;
  const std::string page = render_run_report(report);
  EXPECT_EQ(bar_titles(page)[3], "c.out on node2: start 4.000 s, 8.500 s, host refused");
  EXPECT_EQ(count_of(page, "<rect class=\"bar refused\""), 1u);
  EXPECT_EQ(count_of(page, "<rect class=\"bar lost\""), 0u);
  EXPECT_NE(page.find("<span><span class=\"swatch refused\"></span>host refused</span>"),
            std::string::npos);
  EXPECT_NE(page.find("host refused</td><td class=\"n\">0</td><td class=\"n\">1</td>"),
            std::string::npos);
}

// Under the seconds, each tick's local time of day as the console shows times,
// once a second at most, past midnight too; none when the clock is not known.
TEST(RunReport, TheTimeAxisGivesClockTimesBesideTheSeconds) {
  struct test_case {
    double wall, start_clock;
    std::vector<std::string> labels;
  };
  const test_case cases[] = {
      {20,
       16 * 3600 + 13 * 60 + 58.6,
       {"16:13:58", "16:14:00", "16:14:02", "16:14:04", "16:14:06", "16:14:08", "16:14:10",
        "16:14:12", "16:14:14", "16:14:16", "16:14:18"}},
      {4000,
       86400 - 5,
       {"23:59:55", "00:08:15", "00:16:35", "00:24:55", "00:33:15", "00:41:35", "00:49:55",
        "00:58:15", "01:06:35"}},
      {1, 7200.5, {"02:00:00", "02:00:01"}},  // ticks 0.1 s apart
      {20, -1, {}},
  };
  for (const test_case& c : cases) {
    run_report report;
    report.wall_seconds = c.wall;
    report.start_clock = c.start_clock;
    report.places = {{"node1", -1}};
    const std::string page = render_run_report(report);
    EXPECT_EQ(clock_labels(page), c.labels) << c.start_clock;
    EXPECT_EQ(page.find("and the local time</text>") != std::string::npos, c.start_clock >= 0);
  }
}

// The jobs that did not complete, by their last try, and the groups set-up did
// not take with its reason; each list cut at what it was given, with the count of
// the rest.
TEST(RunReport, TablesOfTheJobsThatDidNotCompleteAndThoseNotTaken) {
  run_report report = sample();
  report.unfinished = {
      {"b.out", 2, 1, true, 1, try_outcome::FAILED},
      {"c.out", 3, 2, true, 137, try_outcome::TIMED_OUT},
      {"d.out", 1, 1, true, 255, try_outcome::REFUSED},
      {"<e>.out", 0, -1, false, 0, try_outcome::RUNNING},
      {"f.out", 1, 0, true, -1, try_outcome::STOPPED},
  };
  report.unfinished_count = 5;
  report.untaken = {{"g.out", "Executable file p\\x01 could not be found."},
                    {"", "The job list ends with an incomplete job."}};
  report.untaken_count = 2;
  const std::string page = render_run_report(report);
  using rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(
      table_rows(page, "unfinished"),
      (rows{{"output file", "host of the last try", "status", "tries", "outcome of the last try"},
            {"b.out", "node2", "1", "2", "failed"},
            {"c.out", "node1", "137", "3", "timed out"},
            {"d.out", "node2", "255", "1", "host refused"},
            {"&lt;e&gt;.out", "(none)", "", "0", "not run"},
            {"f.out", "node1", "-1", "1", "stopped"}}));
  EXPECT_EQ(table_rows(page, "untaken"),
            (rows{{"output file", "reason"},
                  {"g.out", "Executable file p\\x01 could not be found."},
                  {"(incomplete)", "The job list ends with an incomplete job."}}));
  EXPECT_EQ(page.find("class=\"more\""), std::string::npos);
  // Before the tables of outcomes: what failed comes first.
  EXPECT_LT(page.find("<table id=\"unfinished\">"), page.find("<table id=\"outcomes\">"));

  report.unfinished_count = 1234;
  report.untaken_count = 1002;
  const std::string cut = render_run_report(report);
  EXPECT_NE(cut.find("The first 5 of 1234, in job-list order; 1229 more are not listed."),
            std::string::npos);
  EXPECT_NE(cut.find("The first 2 of 1002, in job-list order; 1000 more are not listed."),
            std::string::npos);

  for (const bool finished : {false, true}) {
    run_report none = sample();
    none.finished = finished;
    const std::string page_of_none = render_run_report(none);
    EXPECT_NE(page_of_none.find(finished ? "<p id=\"unfinished\">None.</p>"
                                         : "<p id=\"unfinished\">None so far.</p>"),
              std::string::npos);
    EXPECT_EQ(page_of_none.find("id=\"untaken\""), std::string::npos);
  }
}

// The picture taken from the run's tables: a job that did not complete is one
// whose last try ended it otherwise, and once the run has ended one never done;
// each with its tries, its last try's place, status and outcome.
TEST(ReportOf, ListsTheJobsThatDidNotCompleteFromTheTables) {
  auto tables = std::make_unique<run_tables>();
  tables->started_at = 1000;
  for (const char* name : {"node1", "node2"})
    append_host(*tables, name, host_state::HOST_FREE);
  for (const char* output : {"a.out", "b.out", "c.out", "d.out", "e.out", "f.out"}) {
    job_entry job;
    job.output_name = output;
    append_job(*tables, job);
  }
  struct attempt {
    int job, place;
    try_outcome outcome;
    int status;
    bool ended_job;
  };
  const attempt tries[] = {
      {0, 0, try_outcome::COMPLETED, 0, true},  // a.out completed
      {1, 1, try_outcome::FAILED, 1, false},    // b.out failed, then completed
      {2, 0, try_outcome::FAILED, 2, false},    // c.out failed twice
      {1, 0, try_outcome::COMPLETED, 0, true}, {2, 1, try_outcome::TIMED_OUT, 137, true},
      {3, 1, try_outcome::REFUSED, 1, false},  // d.out waits for a host when the run ends
  };
  for (const attempt& a : tries) {
    try_record record;
    record.job = a.job;
    record.place = a.place;
    record.started_at = 1001 + static_cast<double>(tables->tries.size());
    record.copied_at = record.started_at + 0.25;
    record.ended_at = record.started_at + 0.5;
    record.outcome = a.outcome;
    record.status = a.status;
    record.ended_job = a.ended_job;
    tables->tries.push_back(record);
  }
  // e.out never ran; f.out failed without a try, its worker not started.
  for (const int done : {0, 1, 2, 5}) {
    tables->jobs[done].state = job_state::JOB_DONE;
    tables->jobs[done].outcome = done < 2   ? job_outcome::COMPLETED
                                 : done < 5 ? job_outcome::TIMED_OUT
                                            : job_outcome::FAILED;
  }
  tables->untaken = {{"x.out", "Mode sTd is not valid."}};
  tables->untaken_count = 7;

  struct test_case {
    bool finished;
    std::vector<std::string> outputs;
  };
  for (const test_case& c :
       {test_case{false, {"c.out"}}, test_case{true, {"c.out", "d.out", "e.out", "f.out"}}}) {
    const run_report report = report_of(*tables, "", c.finished);
    std::vector<std::string> outputs;
    for (const report_job& job : report.unfinished)
      outputs.push_back(job.output_name);
    EXPECT_EQ(outputs, c.outputs) << c.finished;
    EXPECT_EQ(report.unfinished_count, c.outputs.size());
    ASSERT_FALSE(report.unfinished.empty());
    const report_job& c_out = report.unfinished[0];
    EXPECT_EQ(c_out.tries, 2);
    EXPECT_EQ(c_out.place, 1);
    EXPECT_TRUE(c_out.has_status);
    EXPECT_EQ(c_out.status, 137);
    EXPECT_EQ(c_out.outcome, try_outcome::TIMED_OUT);
    if (c.finished) {
      EXPECT_EQ(report.unfinished[1].tries, 1);
      EXPECT_EQ(report.unfinished[1].outcome, try_outcome::REFUSED);
      EXPECT_EQ(report.unfinished[2].tries, 0);
      EXPECT_EQ(report.unfinished[3].tries, 0);
    }
    ASSERT_EQ(report.untaken.size(), 1u);
    EXPECT_EQ(report.untaken[0].reason, "Mode sTd is not valid.");
    EXPECT_EQ(report.untaken_count, 7u);
    // The counts per outcome hold every job of the job list: the two never tried
    // and the seven set-up did not take too.
    EXPECT_EQ(report.valid_jobs, 6u);
    const std::string page = render_run_report(report);
    EXPECT_NE(page.find(std::string("<tr><td>") + (c.finished ? "not run" : "waiting") +
                        "</td><td class=\"n\">2</td><td class=\"n\">0</td></tr>\n"
                        "<tr><td>not valid</td><td class=\"n\">7</td><td class=\"n\">0</td>"
                        "</tr>\n<tr><td>all</td><td class=\"n\">13</td>"),
              std::string::npos)
        << page.substr(page.find("id=\"outcomes\""), 1500);
    EXPECT_NEAR(report.tries[0].copied, 1.25, 1e-9);
    EXPECT_GE(report.start_clock, 0);
    EXPECT_LT(report.start_clock, 86400);
  }
}

// However many jobs fail, the picture lists REPORT_LISTED_JOBS of them, the first
// in job-list order, and counts them all.
TEST(ReportOf, ListsTheFirstJobsThatFailedAndCountsThemAll) {
  auto tables = std::make_unique<run_tables>();
  tables->max_jobs = LARGEST_MAX_JOBS;
  append_host(*tables, "node1", host_state::HOST_FREE);
  const int failed = static_cast<int>(REPORT_LISTED_JOBS) + 500;
  for (int j = 0; j < failed; ++j) {
    job_entry job;
    job.output_name = "job" + std::to_string(j) + ".out";
    append_job(*tables, job);
    tables->jobs.back().state = job_state::JOB_DONE;
    tables->jobs.back().outcome = job_outcome::FAILED;
  }
  for (int j = failed - 1; j >= 0; --j) {  // tried last to first
    try_record record;
    record.job = j;
    record.place = 0;
    record.ended_at = 1;
    record.outcome = try_outcome::FAILED;
    record.ended_job = true;
    tables->tries.push_back(record);
  }
  const run_report report = report_of(*tables, "", true);
  ASSERT_EQ(report.unfinished.size(), REPORT_LISTED_JOBS);
  EXPECT_EQ(report.unfinished_count, static_cast<size_t>(failed));
  EXPECT_EQ(report.unfinished.front().output_name, "job0.out");
  EXPECT_EQ(report.unfinished.back().output_name,
            "job" + std::to_string(REPORT_LISTED_JOBS - 1) + ".out");
}

TEST(RunReport, LanesInListOrderLegendAndDroppedNote) {
  const std::string page = render_run_report(sample());
  const size_t first = page.find(">1 node1</text>");
  const size_t second = page.find(">2 node2</text>");
  const size_t third = page.find(">3 node1</text>");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_EQ(count_of(page, ">dropped at 12.500 s</text>"), 1u);
  EXPECT_EQ(count_of(page, "<text class=\"label dropped\""), 1u);
  for (const char* word : {"completed", "failed", "timed-out", "lost", "stopped", "running"})
    EXPECT_NE(page.find(std::string("<span><span class=\"swatch ") + word + "\"></span>"),
              std::string::npos)
        << word;
  EXPECT_NE(page.find(">seconds since the start</text>"), std::string::npos);
}

TEST(RunReport, TablesCountJobsByLastTryBusySharesAndLongest) {
  const std::string page = render_run_report(sample());
  // b.out failed, then completed: it counts as completed; c.out as timed out.
  EXPECT_NE(page.find("completed</td><td class=\"n\">2</td><td class=\"n\">2</td>"),
            std::string::npos);
  EXPECT_NE(page.find("failed</td><td class=\"n\">0</td><td class=\"n\">1</td>"),
            std::string::npos);
  EXPECT_NE(page.find("lost</td><td class=\"n\">0</td><td class=\"n\">1</td>"), std::string::npos);
  EXPECT_NE(page.find("timed out</td><td class=\"n\">1</td><td class=\"n\">1</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<td>all</td><td class=\"n\">5</td><td class=\"n\">7</td>"),
            std::string::npos);
  EXPECT_NE(page.find("Wall time 20.000 s (0:00:20), finished."), std::string::npos);
  // Place 1: 0-10 and 10-20, all of the 20 s; place 2: 1-3.25 and 4-12.5.
  EXPECT_NE(page.find("<td>node1</td><td class=\"n\">20.000 s</td>"), std::string::npos);
  EXPECT_NE(page.find("</span></span>100.0 %</td><td></td>"), std::string::npos);
  EXPECT_NE(page.find("<td>node2</td><td class=\"n\">10.750 s</td>"), std::string::npos);
  EXPECT_NE(page.find("</span></span>53.8 %</td><td>at 12.500 s</td>"), std::string::npos);
  // Longest first, seconds over all tries: c.out 13.5, then a.out and d.out 10 each.
  const size_t c = page.find("<tr><td>c.out</td><td class=\"n\">13.500 s</td>");
  const size_t a = page.find("<tr><td>a.out</td><td class=\"n\">10.000 s</td>");
  const size_t d = page.find("<tr><td>d.out</td><td class=\"n\">10.000 s</td>");
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(c, a);
  EXPECT_LT(a, d);
}

TEST(RunReport, HostileNamesAreShownEscaped) {
  run_report report = sample();
  report.places[0].name = "<script>alert(1)</script>";
  report.places[1].name = "n\"2' onload='x";
  report.tries[0].output_name = "o\xe2\x80\xaeut&<img src=x>";
  report.started_text = "</title><script>";
  const std::string page = render_run_report(report);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("\xe2\x80\xae"), std::string::npos);  // the bidi override itself
  EXPECT_EQ(page.find("onload='"), std::string::npos);
  const std::vector<std::string> titles = bar_titles(page);
  ASSERT_EQ(titles.size(), 7u);
  EXPECT_EQ(titles[0],
            "o\\xe2\\x80\\xaeut&amp;&lt;img src=x&gt; on &lt;script&gt;alert(1)&lt;/script&gt;: "
            "start 0.000 s, 10.000 s, completed");
  EXPECT_EQ(titles[1], "b.out on n&quot;2&#39; onload=&#39;x: start 1.000 s, 2.250 s, failed");
  EXPECT_NE(page.find("<h1>Taskvane run of &lt;/title&gt;&lt;script&gt;</h1>"), std::string::npos);
}

TEST(RunReport, ReferencesOnlyItsOwnParts) {
  run_report report = sample();
  report.finished = false;
  report.places[0].name = "a very long host name that is cut in its lane label.example.org";
  const std::string page = render_run_report(report);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  static const std::regex reference("(src|href)\\s*=\\s*[\"']?([^\"'\\s>]*)", std::regex::icase);
  for (std::sregex_iterator i(page.begin(), page.end(), reference), end; i != end; ++i) {
    const std::string target = (*i)[2];
    EXPECT_TRUE(target.rfind('#', 0) == 0 || target.rfind("data:", 0) == 0) << (*i)[0];
  }
  EXPECT_EQ(page.find("http:"), std::string::npos);
  EXPECT_EQ(page.find("https:"), std::string::npos);
  EXPECT_EQ(page.find("url("), std::string::npos);
  EXPECT_EQ(page.find("@import"), std::string::npos);
  EXPECT_NE(page.find("still running"), std::string::npos);
  EXPECT_NE(page.find(">1 a very long host name that\xe2\x80\xa6<"), std::string::npos);
}

TEST(RunReport, EmptyAndManyPlaces) {
  run_report empty;
  const std::string nothing = render_run_report(empty);
  EXPECT_NE(nothing.find("</html>"), std::string::npos);
  EXPECT_TRUE(bar_titles(nothing).empty());

  // 250 places and 2750 tries (every job tried 11 times): one bar each, a page
  // of well under a megabyte and a half.
  run_report many;
  many.wall_seconds = 3600;
  for (int p = 0; p < 250; ++p)
    many.places.push_back({"host" + std::to_string(p), p % 50 == 0 ? 1800.0 : -1});
  for (int i = 0; i < 2750; ++i) {
    const int round = i / 250;  // rounds of 250 tries, 300 s apart
    const double start = 300.0 * round;
    many.tries.push_back({i % 250, "job" + std::to_string(i % 250) + ".out", start, start + 290,
                          i % 11 == 10 ? try_outcome::COMPLETED : try_outcome::FAILED});
  }
  const std::string page = render_run_report(many);
  EXPECT_EQ(bar_titles(page).size(), 2750u);
  EXPECT_EQ(count_of(page, ">dropped at 1800.000 s</text>"), 5u);
  EXPECT_LT(page.size(), 1500000u);
}

// A run past REPORT_FULL_TRIES: `completed` completed tries over `places` places
// (host0, host1, ...), 1 s each, every place busy from 0 to 940 s; at 940 s of wall
// time a second is a pixel of the plot, which starts at x=190.
run_report past_full(size_t completed, int places) {
  run_report report;
  report.wall_seconds = 940;
  report.finished = true;
  for (int p = 0; p < places; ++p)
    report.places.push_back({"host" + std::to_string(p), -1});
  report.tries.reserve(completed + 10);
  for (size_t i = 0; i < completed; ++i) {
    const double start = static_cast<double>(i / places % 940);
    report.tries.push_back({static_cast<int>(i % places), "job" + std::to_string(i) + ".out", start,
                            start + 1, try_outcome::COMPLETED});
  }
  return report;
}

// The spans of a place's merged lane, in pixels from the plot's left edge, read
// from its path ("M x y h w m dx 0 h w ...").
std::vector<std::pair<double, double>> merged_spans(const std::string& page,
                                                    const std::string& host) {
  const std::string start = "<path class=\"busy\" d=\"";
  const size_t title = page.find("\"><title>" + host + ": ");
  const size_t path = page.rfind(start, title);
  if (title == std::string::npos || path == std::string::npos)
    return {};
  std::istringstream d(page.substr(path + start.size(), title - path - start.size()));
  std::vector<std::pair<double, double>> spans;
  double x = 0, y = 0, dx = 0, width = 0;
  for (char command; d >> command;) {
    if (command == 'M' && d >> x >> y)
      continue;
    if (command == 'm' && d >> dx >> y) {
      x += dx;
    } else if (command == 'h' && d >> width) {
      spans.emplace_back(x - 190, x + width - 190);
      x += width;
    } else {
      ADD_FAILURE() << "not a lane's path: " << d.str();
      break;
    }
  }
  return spans;
}

TEST(RunReport, PastTheFullTriesEachLaneMergesItsBusyTimeToThePixel) {
  struct test_case {
    const char* what;
    std::vector<std::pair<double, double>> tries, lane;  // seconds, pixels: the same
  };
  const test_case cases[] = {
      {"overlapping", {{10, 20}, {15, 30}, {12, 14}}, {{10, 30}}},
      {"touching", {{10, 20}, {20, 30}}, {{10, 30}}},
      {"less than a pixel apart", {{10, 20}, {20.6, 30}}, {{10, 30}}},
      {"a pixel apart or more, in any order",
       {{40, 50}, {10, 20}, {21, 30}},
       {{10, 20}, {21, 30}, {40, 50}}},
      {"short tries in one pixel, drawn a pixel wide", {{60, 60.2}, {60.3, 60.4}}, {{60, 61.3}}},
  };
  for (const test_case& c : cases) {
    run_report report = past_full(REPORT_FULL_TRIES, 2);
    report.places.push_back({"lane", -1});
    for (const auto& t : c.tries)
      report.tries.push_back({2, "x.out", t.first, t.second, try_outcome::COMPLETED});
    const std::string page = render_run_report(report);
    EXPECT_TRUE(bar_titles(page).empty()) << c.what;
    const std::vector<std::pair<double, double>> got = merged_spans(page, "lane");
    ASSERT_EQ(got.size(), c.lane.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, c.lane[i].first, 0.01) << c.what;
      EXPECT_NEAR(got[i].second, c.lane[i].second, 0.01) << c.what;
    }
    EXPECT_NE(page.find("\"><title>lane: " + std::to_string(c.tries.size()) + " tries, busy "),
              std::string::npos)
        << c.what;
  }
}

// Up to REPORT_FULL_TRIES every try has its bar; one more and only the tries that
// did not complete keep theirs, over the merged lanes, and the tables still count
// every try.
TEST(RunReport, BarsForEveryTryUpToTheFullTriesThenForThoseThatDidNotComplete) {
  const std::vector<report_try> others = {
      {0, "f.out", 100, 101.5, try_outcome::FAILED}, {1, "t.out", 200, 260, try_outcome::TIMED_OUT},
      {0, "l.out", 300, 330, try_outcome::LOST},     {1, "s.out", 400, 410, try_outcome::STOPPED},
      {0, "r.out", 900, 940, try_outcome::RUNNING},
  };
  const std::vector<std::string> their_titles = {
      "f.out on host0: start 100.000 s, 1.500 s, failed",
      "t.out on host1: start 200.000 s, 60.000 s, timed out",
      "l.out on host0: start 300.000 s, 30.000 s, lost",
      "s.out on host1: start 400.000 s, 10.000 s, stopped",
      "r.out on host0: start 900.000 s, 40.000 s, running",
  };
  for (const size_t tries : {REPORT_FULL_TRIES, REPORT_FULL_TRIES + 1}) {
    run_report report = past_full(tries - others.size(), 2);
    report.tries.insert(report.tries.end(), others.begin(), others.end());
    const std::string page = render_run_report(report);
    const std::vector<std::string> titles = bar_titles(page);
    const bool merged = tries > REPORT_FULL_TRIES;
    if (merged) {
      EXPECT_EQ(titles, their_titles);
      EXPECT_EQ(merged_spans(page, "host0").size(), 1u);
      EXPECT_NE(page.find("<span class=\"swatch busy\"></span>"), std::string::npos);
    } else {
      ASSERT_EQ(titles.size(), tries);
      EXPECT_EQ(std::vector<std::string>(titles.end() - 5, titles.end()), their_titles);
    }
    EXPECT_EQ(count_of(page, "<path class=\"busy\""), merged ? 2u : 0u) << tries;
    EXPECT_NE(page.find("<td>all</td><td class=\"n\">" + std::to_string(tries) +
                        "</td><td class=\"n\">" + std::to_string(tries) + "</td>"),
              std::string::npos)
        << tries;
  }
}

// 100,000 tries over 4,096 places, one in ten not completed, and the table of
// the jobs that failed: a page under 8 MB, well-formed XML still.
TEST(RunReport, PageOfAHundredThousandTriesStaysUnderEightMegabytes) {
  run_report report = past_full(0, 4096);
  for (auto& place : report.places)
    place.name += ".cluster.example.org";
  for (int i = 0; i < 100000; ++i) {
    const int round = i / 4096;  // 4,096 tries a round, 38 s apart
    const double start = round * 38.0 + i % 7;
    report.tries.push_back({i % 4096, "results/job" + std::to_string(i) + ".out", start,
                            start + 30 + (i % 5),
                            i % 10 ? try_outcome::COMPLETED : try_outcome::FAILED});
  }
  // Its 10,000 failed jobs, as report_of lists them.
  for (size_t j = 0; j < REPORT_LISTED_JOBS; ++j) {
    report.unfinished.push_back({"results/job" + std::to_string(j * 10) + ".out", 1,
                                 static_cast<int>(j * 10 % 4096), true, 1, try_outcome::FAILED});
  }
  report.unfinished_count = 10000;
  const std::string page = render_run_report(report);
  EXPECT_EQ(bar_titles(page).size(), 10000u);
  EXPECT_EQ(table_rows(page, "unfinished").size(), REPORT_LISTED_JOBS + 1);
  EXPECT_LT(page.size(), 8u << 20);
  if (!is_on_search_path("xmllint"))
    return;
  const std::string folder = scratch::make_folder("taskvane-report-size-");
  ASSERT_FALSE(folder.empty());
  file_bytes::spill(folder + "/page.html", page);
  EXPECT_EQ(
      run_command("xmllint --nonet --noout '" + folder + "/page.html' >'" + folder + "/out' 2>&1"),
      0)
      << file_bytes::slurp(folder + "/out").substr(0, 2000);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// An XML parser (xmllint) takes the page whatever the names hold, and reads each
// name back as shown() gives it: in the page's <title>, a lane's <title> and a
// bar's. A command's error lines, as hostile, read back as the console shows them:
// under the job, at the end of its bar's <title> and beside a refused host's drop.
TEST(RunReport, IsWellFormedXmlForHostileNames) {
  if (!is_on_search_path("xmllint"))
    GTEST_SKIP() << "needs xmllint (Debian's libxml2-utils)";
  struct test_case {
    std::string name, seen;
  };
  const test_case cases[] = {
      {"a\xef\xbf\xbe\xef\xbf\xbf", "a\\xef\\xbf\\xbe\\xef\\xbf\\xbf"},         // U+FFFE, U+FFFF
      {"\xf4\x8f\xbf\xbe\xef\xb7\x90", "\\xf4\\x8f\\xbf\\xbe\\xef\\xb7\\x90"},  // U+10FFFE, U+FDD0
      {std::string("n\0\x01\x1b\x7f", 5), "n\\x00\\x01\\x1b\\x7f"},
      {"\xed\xa0\x80\xff\xc3", "\\xed\\xa0\\x80\\xff\\xc3"},  // a surrogate, broken UTF-8
      {"l\xe2\x80\xa8p\xe2\x80\xa9\xd8\x9c", "l\\xe2\\x80\\xa8p\\xe2\\x80\\xa9\\xd8\\x9c"},
      {"]]><!-- --><?pi?><![CDATA[", "]]><!-- --><?pi?><![CDATA["},
      {"&#0;&amp;&bogus;'\"", "&#0;&amp;&bogus;'\""},
      {"</title></svg></html>", "</title></svg></html>"},
      {"caf\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", "caf\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"},
  };
  const std::string folder = scratch::make_folder("taskvane-report-xml-");
  ASSERT_FALSE(folder.empty());
  const std::string page_file = folder + "/page.html", out_file = folder + "/out";
  for (const test_case& c : cases) {
    run_report report = sample();
    report.started_text = c.name;
    report.places[0].name = c.name;
    report.tries[0].output_name = c.name;
    report.unfinished = {{c.name, 1, 0, true, 1, try_outcome::FAILED}};
    report.untaken = {{c.name, "Executable file " + shown(c.name) + " could not be found."}};
    report.unfinished[0].error_lines = c.name + "\nlast " + c.name + "\n";
    report.tries[1].last_error = "last " + c.name;
    report.places[1].refusal = c.name;
    file_bytes::spill(page_file, render_run_report(report));
    const std::string titles[] = {
        "/html/head/title",
        "(//*[local-name()='text'])[1]/*[local-name()='title']",
        "(//*[local-name()='rect'][starts-with(@class,'bar ')])[1]/*[local-name()='title']",
        "(//*[local-name()='text'][starts-with(@class,'name ')])[1]",
        "//table[@id='unfinished']/tr[2]/td[1]",
        "//table[@id='untaken']/tr[2]/td[2]",
        "//table[@id='unfinished']/tr[3]/td[1]/pre",
        "(//*[local-name()='rect'][starts-with(@class,'bar ')])[2]/*[local-name()='title']",
        "(//*[local-name()='text'][@class='drop'])[1]",
    };
    const std::string expected[] = {
        "Taskvane run of " + c.seen,
        c.seen,
        c.seen + " on " + c.seen + ": start 0.000 s, 10.000 s, completed",
        c.seen,
        c.seen,
        "Executable file " + c.seen + " could not be found.",
        c.seen + "\nlast " + c.seen + "\n",
        "b.out on node2: start 1.000 s, 2.250 s, failed \xe2\x80\x94 last " + c.seen,
        "dropped at 12.500 s: " + c.seen,
    };
    for (size_t t = 0; t < 9; ++t) {
      std::string command = "xmllint --nonet --xpath \"string(" + titles[t] + ")\" '";
      command += page_file + "' >'";
      command += out_file + "' 2>&1";
      const int status = run_command(command);
      EXPECT_EQ(status, 0) << c.seen << ": " << file_bytes::slurp(out_file);
      std::string got = file_bytes::slurp(out_file);
      if (!got.empty() && got.back() == '\n')  // xmllint ends its answer with one
        got.pop_back();
      EXPECT_EQ(got, expected[t]) << titles[t];
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace

namespace {

// A try's last error line ends its bar's title, cut short when long; a job's
// lines stand under its row, each escaped; a job moved between places has its
// bars joined.
TEST(RunReport, ShowsWhyATryDidNotComplete) {
  run_report report = sample();
  report.tries[1].last_error = std::string(300, 'x');
  report.tries[3].last_error = "c: <bad> & \"worse\"";
  report.unfinished = {{"c.out", 2, 2, true, 1, try_outcome::TIMED_OUT}};
  report.unfinished[0].error_lines = "c: one\nc: <two>\n";
  const std::string page = render_run_report(report);
  const std::vector<std::string> titles = bar_titles(page);
  ASSERT_EQ(titles.size(), 7u);
  EXPECT_EQ(titles[1], "b.out on node2: start 1.000 s, 2.250 s, failed \xe2\x80\x94 " +
                           std::string(200, 'x') + "\xe2\x80\xa6");
  EXPECT_EQ(titles[3],
            "c.out on node2: start 4.000 s, 8.500 s, lost \xe2\x80\x94 c: &lt;bad&gt; "
            "&amp; &quot;worse&quot;");
  EXPECT_EQ(titles[0], "a.out on node1: start 0.000 s, 10.000 s, completed");
  EXPECT_EQ(count_of(page, "<pre class=\"errors\">c: one\nc: &lt;two&gt;\n</pre>"), 1u);
  // b.out and c.out went from node2 to the second node1; a.out and d.out stayed.
  EXPECT_EQ(count_of(page, "<path class=\"move\""), 2u);
}

}  // namespace
