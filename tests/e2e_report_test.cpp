// End-to-end: the run report names what did not complete, from a real run on
// simulated hosts.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/world.h"

namespace {

using e2e::contains;
using e2e::count_of;
using e2e::test_world;

using rows = std::vector<std::vector<std::string>>;

// The rows of the page's table with that id, each row's cells as text.
rows table_rows(const std::string& page, const std::string& id) {
  const size_t from = page.find("<table id=\"" + id + "\">");
  if (from == std::string::npos)
    return {};
  const std::string table = page.substr(from, page.find("</table>", from) - from);
  static const std::regex row("<tr>(.*?)</tr>"), cell("<t[dh][^>]*>(.*?)</t[dh]>"), tag("<[^>]*>");
  rows found;
  for (std::sregex_iterator r(table.begin(), table.end(), row), end; r != end; ++r) {
    const std::string cells = (*r)[1];
    found.emplace_back();
    for (std::sregex_iterator c(cells.begin(), cells.end(), cell); c != end; ++c)
      found.back().push_back(std::regex_replace(std::string((*c)[1]), tag, ""));
  }
  return found;
}

// A host that refuses the copies, a job that fails, one whose program is missing,
// and a halt after the first failed job: the first job was refused and never
// tried again, the last never tried at all.
TEST(Report, TablesOfTheJobsThatDidNotCompleteFromARealRun) {
  test_world w;
  w.add_host("h1");
  w.refuse_copies("bad");
  e2e::stage_jobs(w, {"upcase", "fail", "upcase", "upcase"}, "bad\nh1\n");
  std::filesystem::remove(w.work + "/p3");

  const e2e::process_result o = w.run({"RUN", "--report", "run.html", "--halt", "soon,fail=1"});

  EXPECT_EQ(o.exit_status, 255) << o.out;
  const std::string page = w.read_file("run.html");
  ASSERT_TRUE(contains(page, "</html>")) << o.out;
  EXPECT_EQ(
      table_rows(page, "unfinished"),
      (rows{{"output file", "host of the last try", "status", "tries", "outcome of the last try"},
            {"out1", "bad", "1", "1", "host refused"},
            {"out2", "h1", "3", "1", "failed"},
            {"out4", "(none)", "", "0", "not run"}}))
      << o.out;
  EXPECT_EQ(table_rows(page, "untaken"),
            (rows{{"output file", "reason"}, {"out3", "Executable file p3 could not be found."}}));
  EXPECT_TRUE(contains(page,
                       "<p id=\"halt\">Halted after 1 failed jobs: no further job was "
                       "started.</p>"));
  // The refused copy is drawn as such, and each try's title splits its copy from
  // its run.
  EXPECT_EQ(count_of(page, "<rect class=\"bar refused\""), 1);
  EXPECT_EQ(count_of(page, "<rect class=\"bar lost\""), 0);
  EXPECT_TRUE(contains(page, "<title>out1 on bad: start ")) << page.substr(0, 400);
  EXPECT_EQ(count_of(page, " s, run "), 2);  // the refused try's, out2's
  // The axis starts at the run's start as the console wrote it, or a second after
  // it: the run's clock starts a moment after that line.
  std::smatch started;
  static const std::regex line(
      "Starting master for remote runs at \\w+ \\w+ +\\d+ (\\d\\d):(\\d\\d):(\\d\\d) ");
  ASSERT_TRUE(std::regex_search(o.out, started, line)) << o.out;
  static const std::regex clock("<text class=\"clock\"[^>]*>(\\d\\d):(\\d\\d):(\\d\\d)</text>");
  std::smatch first;
  ASSERT_TRUE(std::regex_search(page, first, clock));
  auto seconds = [](const std::smatch& m) {
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
  };
  const int late = (seconds(first) - seconds(started) + 86400) % 86400;
  EXPECT_LE(late, 1) << first[0] << " " << started[0];
}

// What the complain fixture writes on standard error, byte for byte.
std::string complaint() {
  std::string said;
  for (int i = 1; i <= 24; ++i)
    said += "complain: note " + std::to_string(i) + "\n";
  return said + "complain: cannot parse <input> & \"quotes\"\ncomplain: CR LF\r\n" +
         "complain: no line end";
}

// With a report the master reads the commands' standard error on a file console
// too: the failed job's last 20 lines stand under it in the page, escaped, its
// bar's title ends with the last, and the refused host's lane says why; the
// console's standard error is byte for byte what it is without a report.
TEST(Report, AFailedJobsErrorLinesStandInThePageAndTheConsoleIsAsWritten) {
  std::string console_errors[2];
  for (bool report : {false, true}) {
    SCOPED_TRACE(report ? "with a report" : "without");
    test_world w;
    w.add_host("h1");
    w.refuse_copies("bad");
    e2e::stage_jobs(w, {"complain", "upcase"}, "bad\nh1\n");
    std::vector<std::string> args = {"RUN"};
    if (report)
      args.insert(args.end(), {"--report", "run.html"});

    const e2e::process_result o = w.run(args);

    EXPECT_EQ(o.exit_status, 255) << o.out;  // a job failed
    console_errors[report] = o.err;
    EXPECT_EQ(o.err, "rcp: bad: permission denied\n" + complaint());
    if (!report)
      continue;
    const std::string page = w.read_file("run.html");
    ASSERT_TRUE(contains(page, "</html>")) << o.out;
    std::string last_twenty;
    for (int i = 8; i <= 24; ++i)
      last_twenty += "complain: note " + std::to_string(i) + "\n";
    last_twenty +=
        "complain: cannot parse &lt;input&gt; &amp; &quot;quotes&quot;\ncomplain: CR LF\n"
        "complain: no line end\n";
    EXPECT_TRUE(contains(page, "<tr class=\"errors\"><td colspan=\"5\"><pre class=\"errors\">" +
                                   last_twenty + "</pre></td></tr>"))
        << page;
    EXPECT_EQ(
        table_rows(page, "unfinished"),
        (rows{{"output file", "host of the last try", "status", "tries", "outcome of the last try"},
              {"out1", "h1", "3", "2", "failed"}}));
    EXPECT_EQ(count_of(page, ", failed \xe2\x80\x94 complain: no line end</title>"), 1);
    EXPECT_TRUE(contains(page, " s: rcp: bad: permission denied</text>"));
    EXPECT_EQ(count_of(page, "<path class=\"move\""), 1);  // out1 from bad to h1
    // Completed tries keep nothing.
    EXPECT_EQ(count_of(page, "<pre class=\"errors\">"), 1);
  }
  EXPECT_EQ(console_errors[0], console_errors[1]);
}

// A report that cannot take its name (a folder, not empty, stands there: no mode
// stops root, a rename over a folder does) is not written, and the new file made
// for it beside the name is gone again.
TEST(Report, OneThatCannotBeReplacedLeavesNothingBehind) {
  test_world w;
  w.add_host("h1");
  e2e::stage_jobs(w, {"upcase"}, "h1\n");
  std::filesystem::create_directory(w.work + "/run.html");
  w.write_file("run.html/kept", "kept\n");

  const e2e::process_result o = w.run({"RUN", "--report", "run.html"});

  // The jobs ran; the run failed for want of its report.
  EXPECT_EQ(o.exit_status, 255) << o.out;
  EXPECT_TRUE(contains(o.out, "Job with outfile out1 completed at ")) << o.out;
  EXPECT_TRUE(contains(o.out, "*** ERROR in run() - unable to write report file run.html \r\n"))
      << o.out;
  EXPECT_EQ(w.read_file("run.html/kept"), "kept\n");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(w.work)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("run.html", 0) == 0 && name != "run.html")
      left.push_back(name);
  }
  EXPECT_EQ(left, std::vector<std::string>());
}

}  // namespace
