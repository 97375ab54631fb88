// End-to-end: RUN --resume picks a batch up where an earlier run left it: jobs
// that completed and whose outputs are unchanged are not run again, whatever
// ended the earlier run, and a log that does not belong to the job list changes
// nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/world.h"

namespace {

using e2e::contains;
using e2e::count_of;
using e2e::crlf;
using e2e::start_options;
using e2e::test_world;

// getline drops the line ends, so a text gives the same lines whether or not its last one was
// ended; a test that cares must look at the last byte itself.
std::vector<std::string> lines_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Test copies go through rcp and are not counted, so this is the number of times a job's program
// was started on a host.
int rsh_calls(const test_world& w) {
  int n = 0;
  for (const std::string& call : w.calls())
    n += call.rfind("rsh ", 0) == 0;
  return n;
}

// Each job is in a different state after the first run: job 1 completed and untouched, job 2
// failed, job 3 completed but its output changed since. Only job 1 may be skipped.
TEST(Resume, RunsOnlyWhatDidNotCompleteOrChangedSince) {
  test_world w;
  w.add_host("h1");
  e2e::stage_jobs(w, {"upcase", "fail", "upcase"}, "h1\n");
  EXPECT_EQ(w.run({"RUN", "--log", "run.tsv"}).exit_status, 255);
  const std::string first_log = w.read_file("run.tsv");

  // Job 2 is mended; job 3's output is written again by someone since.
  w.install_fixture("upcase", "p2");
  // Only the time moves, by two seconds; the content and size stay the same. So the time recorded
  // in the log must be compared, and a matching size is not enough.
  std::filesystem::last_write_time(
      w.work + "/out3",
      std::filesystem::last_write_time(w.work + "/out3") + std::chrono::seconds(2));
  const size_t calls_before = w.calls().size();
  const e2e::process_result o = w.run({"RUN", "--resume", "run.tsv"});

  EXPECT_EQ(o.exit_status, 1) << o.out;
  EXPECT_TRUE(contains(o.out, crlf("Job with outfile out1 completed in an earlier run \n")));
  EXPECT_FALSE(contains(o.out, "Running (p1"));
  EXPECT_TRUE(contains(o.out, "Job with outfile out2 completed at "));
  EXPECT_TRUE(contains(o.out, "Job with outfile out3 completed at "));
  EXPECT_EQ(w.calls().size() - calls_before, 4u);  // jobs 2 and 3: test copy and run
  const std::vector<std::string> log = lines_of(w.read_file("run.tsv"));
  ASSERT_EQ(log.size(), 4u);
  // Job 1's row is carried over as it was, with the host and times of the run that really did the
  // work.
  EXPECT_EQ(log[1] + "\n", lines_of(first_log)[1] + "\n");  // job 1's line stays
  for (size_t k = 1; k < log.size(); ++k)
    EXPECT_TRUE(contains(log[k], "\tcompleted\t")) << log[k];
  EXPECT_FALSE(contains(w.read_file("status.txt"), "Job with outfile"));

  // Resuming a finished run runs nothing, however often.
  for (int again = 0; again < 2; ++again) {
    const size_t calls = w.calls().size();
    // Naming the same file in both options is allowed; only two different names are refused, as a
    // later test shows.
    const e2e::process_result done = w.run({"RUN", "--resume=run.tsv", "--log=run.tsv"});
    EXPECT_EQ(done.exit_status, 1) << done.out;
    EXPECT_EQ(count_of(done.out, "completed in an earlier run"), 3);
    // Not even a test copy is made when nothing is left to run, and the count of rows below shows
    // that resuming does not add jobs a second time.
    EXPECT_EQ(w.calls().size(), calls);
    EXPECT_EQ(lines_of(w.read_file("run.tsv")).size(), 4u);
  }
}

// Job 1 has completed and job 2 is held when the master is killed, so it gets no chance to finish
// its log. What the next run can use is only what was written as job 1 ended.
TEST(Resume, AMasterKilledOutrightLeavesWholeLinesToResumeFrom) {
  E2E_POSIX_ONLY("SIGKILL");
  test_world w;
  w.add_host("h1");
  w.add_host("h2");
  e2e::stage_jobs(w, {"upcase", "hold"}, "h1\nh2\n");
  const e2e::started_binary run = w.start({"RUN", "--log", "run.tsv"}, start_options());
  // This shows that job 2 has started but says nothing of job 1, so the loop below waits for its
  // row, for at most 200 times 50 ms, or 10 seconds.
  ASSERT_TRUE(w.wait_for("held", 20));
  // Job 1's line is on the disk before its host is free again.
  for (int i = 0; i < 200 && !contains(w.read_file("run.tsv"), "\tcompleted\t"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  e2e::kill_outright(run.pid);
  w.finish(run);
  int program = 0;
  std::ifstream(w.root + "/held") >> program;
  e2e::kill_outright(program);
  EXPECT_TRUE(contains(w.read_file("run.tsv"), "1\tout1\th1\t"));

  // The program that held is replaced by one that ends, or the resumed run would hang on job 2
  // again.
  w.install_fixture("upcase", "p2");
  const e2e::process_result o = w.run({"RUN", "--resume", "run.tsv"});
  EXPECT_EQ(o.exit_status, 1) << o.out;
  EXPECT_TRUE(contains(o.out, "Job with outfile out1 completed in an earlier run"));
  EXPECT_TRUE(contains(o.out, "Job with outfile out2 completed at "));
  // Three starts over both runs: job 1 once, job 2 when it was held and job 2 again. A fourth
  // would mean that job 1 was not skipped.
  EXPECT_EQ(rsh_calls(w), 3);
}

// What drip and drip_classic leave when they run whole with TAG.
std::string drip_output(char tag) {
  std::string out;
  for (int i = 0; i < 20; ++i)
    out += std::string(99, tag) + "\n";
  return out;
}

TEST(Resume, CommandsOfAMasterKilledOutrightWriteNothingAfterIt) {
  E2E_POSIX_ONLY("SIGKILL");
  // The simulated rsh and rcp are plain scripts that know nothing of the master:
  // only the resumed run's ending what the killed one left keeps the outputs whole.
  // The first run's programs take a second each, the resumed run's no time: a
  // program left running would write into an output after its job ran again.
  // Kills spread over the first run's first two jobs and its last two.
  int ended_lines = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test_world w;
    w.add_host("h1");
    w.add_host("h2");
    std::string list;
    for (int k = 1; k <= 4; ++k) {
      const bool classic = k > 2;
      const std::string n = std::to_string(k);
      list += e2e::job_line(classic ? "file" : "std", k);
      w.install_fixture(classic ? "drip_classic" : "drip", "p" + n);
      w.write_file("in" + n, "input " + n + "\n");
      w.write_file("out" + n, "");
    }
    w.write_file("joblist.txt", list);
    w.write_file("hostlist.txt", "h1\nh2\n");
    start_options first;
    first.env = {"TASKVANE_FIXTURE_TAG=a", "TASKVANE_FIXTURE_PAUSE=0.05"};
    const e2e::started_binary run = w.start({"RUN", "--log", "run.tsv"}, first);
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + round * 170));
    e2e::kill_outright(run.pid);
    w.finish(run);

    start_options second;
    second.env = {"TASKVANE_FIXTURE_TAG=b", "TASKVANE_FIXTURE_PAUSE=0"};
    const bool logged = w.file_exists("run.tsv");
    const e2e::process_result o =
        w.run(logged ? std::vector<std::string>{"RUN", "--resume", "run.tsv"}
                     : std::vector<std::string>{"RUN", "--log", "run.tsv"},
              second);

    EXPECT_EQ(o.exit_status, 1) << o.out;
    for (int k = 1; k <= 4; ++k) {
      const std::string out = "out" + std::to_string(k);
      const std::string bytes = w.read_file(out);
      const bool earlier = contains(o.out, "Job with outfile " + out + " completed in an earlier");
      EXPECT_TRUE(bytes == drip_output(earlier ? 'a' : 'b'))
          << out << " is not one run's: " << bytes.size() << " bytes, " << count_of(bytes, "a")
          << " a, " << count_of(bytes, "b") << " b";
    }
    const std::regex ended(
        "\\*\\*\\* ERROR in main\\(\\) - ended [1-9][0-9]* commands left by an earlier run "
        "\\(pid " +
        std::to_string(run.pid) + "\\) \r\n");
    if (contains(o.out, "commands left by an earlier run")) {
      EXPECT_TRUE(std::regex_search(o.out, ended)) << o.out;
      ++ended_lines;
    }
  }
  // Most kills come while commands run.
  EXPECT_GT(ended_lines, 0);
}

// The one command a killed master left is ended by the resume, which then runs
// its job again.
TEST(Resume, TheOneCommandLeftByAMasterKilledOutrightIsEnded) {
  E2E_POSIX_ONLY("a record of process groups");
  test_world w;
  w.add_host("h1");
  e2e::stage_jobs(w, {"upcase"}, "h1\n");
  // Held the first time, as "hold" is; completed the next.
  w.write_file("p1",
               "#!/bin/sh\n"
               "if [ -e \"$TASKVANE_TEST_WORLD/held\" ]; then cat; exit 0; fi\n"
               "echo $$ >\"$TASKVANE_TEST_WORLD/held.tmp\"\n"
               "mv \"$TASKVANE_TEST_WORLD/held.tmp\" \"$TASKVANE_TEST_WORLD/held\"\n"
               "exec sleep 600\n");
  std::filesystem::permissions(w.work + "/p1", std::filesystem::perms::owner_all);
  const e2e::started_binary first = w.start({"RUN", "--log", "run.tsv"}, {});
  ASSERT_TRUE(w.wait_for("held", 20));
  int held = 0;
  std::ifstream(w.root + "/held") >> held;
  ASSERT_GT(held, 0);
  e2e::kill_outright(first.pid);
  w.finish(first);
  ASSERT_FALSE(e2e::process_gone(held));

  const e2e::process_result o = w.run({"RUN", "--resume", "run.tsv"});

  EXPECT_TRUE(
      contains(o.out, "*** ERROR in main() - ended 1 commands left by an earlier run (pid " +
                          std::to_string(first.pid) + ") \r\n"))
      << o.out;
  EXPECT_TRUE(e2e::process_gone(held)) << "left running";
  EXPECT_EQ(o.exit_status, 1) << o.out;
  EXPECT_EQ(w.read_file("out1"), "input 1\n");
  if (!e2e::process_gone(held))
    e2e::kill_outright(held);
}

// Every refusal has to come before anything is written: the log keeps its bytes, status.txt its
// old record, no second log appears and no host is called.
TEST(Resume, ALogThatIsNotThisJobListsChangesNothing) {
  const std::string header =
      "job\toutfile\thost\tstart\tseconds\thosts_tried\tstatus\toutcome\tout_bytes\tout_mtime\n";
  struct test_case {
    const char* label;
    const char* log;  // nullptr: no log file at all
    std::vector<std::string> args;
    std::string error;
  };
  const std::string old_header =
      "job\toutfile\thost\tstart\tseconds\thosts_tried\tstatus\toutcome\n";
  // A well-formed row whose job 1 has the output other, while the staged list has out1 there; only
  // comparing the log with the job list can find this.
  const std::string other = header + "1\tother\th1\t\t\t0\t\tnot run\t\t\n";
  // The table keeps plain pointers into the three texts above, so these must stay alive and
  // unchanged for as long as it is used.
  const test_case cases[] = {
      {"missing",
       nullptr,
       {"RUN", "--resume", "run.tsv"},
       "*** ERROR in main() - the run log run.tsv cannot be read \n"},
      {"the format before the stamps",
       old_header.c_str(),
       {"RUN", "--resume", "run.tsv"},
       "*** ERROR in main() - run.tsv is not a run log of this format \n"},
      {"another job list",
       other.c_str(),
       {"RUN", "--resume", "run.tsv"},
       "*** ERROR in main() - run.tsv was made from another job list: its job 1 has the output "
       "other \n"},
      {"two files",
       header.c_str(),
       {"RUN", "--resume", "run.tsv", "--log", "other.tsv"},
       "*** ERROR in main() - options --resume and --log name two files; a resumed run writes "
       "the log it resumes \n"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"upcase"}, "h1\n");
    w.write_file("status.txt", "old record\r\n");
    if (c.log)
      w.write_file("run.tsv", c.log);

    const e2e::process_result o = w.run(c.args);

    EXPECT_EQ(o.exit_status, 255);
    EXPECT_TRUE(contains(o.out, crlf(c.error))) << o.out;
    EXPECT_EQ(w.read_file("status.txt"), "old record\r\n");
    if (c.log) {
      EXPECT_EQ(w.read_file("run.tsv"), c.log);
    }
    EXPECT_FALSE(w.file_exists("other.tsv"));
    EXPECT_TRUE(w.calls().empty());
  }
}

// One host runs the jobs one after the other, so the last row is job 2's and the cut cannot touch
// job 1's.
TEST(Resume, ACutLastLineIsIgnoredAndItsJobRunsAgain) {
  test_world w;
  w.add_host("h1");
  e2e::stage_jobs(w, {"upcase", "upcase"}, "h1\n");
  ASSERT_EQ(w.run({"RUN", "--log", "run.tsv"}).exit_status, 1);
  // A completed row ends in a time of 19 digits and a line feed. Cutting 10 bytes leaves all the
  // columns and 10 digits, so the row still looks whole, and the missing line end is what gives it
  // away.
  const std::string log = w.read_file("run.tsv");
  // The crash came while job 2's line was being written.
  w.write_file("run.tsv", log.substr(0, log.size() - 10));

  const e2e::process_result o = w.run({"RUN", "--resume", "run.tsv"});

  EXPECT_EQ(o.exit_status, 1) << o.out;
  EXPECT_TRUE(
      contains(o.out, crlf("*** ERROR in main() - ignoring the cut last line of run.tsv \n")));
  EXPECT_TRUE(contains(o.out, "Job with outfile out1 completed in an earlier run"));
  EXPECT_TRUE(contains(o.out, "Job with outfile out2 completed at "));
  // The header and one row for each job: the cut row was removed and not continued by the new one.
  // The last byte is checked apart, because lines_of does not show whether the last line was
  // ended.
  EXPECT_EQ(lines_of(w.read_file("run.tsv")).size(), 3u);
  EXPECT_EQ(w.read_file("run.tsv").back(), '\n');
}

// The jobs a stop leaves get their lines at once, each job still one line, and a
// resumed run that is stopped again leaves its log as whole: the next resume runs
// exactly the jobs that did not complete.
TEST(Resume, AStoppedRunResumesExactlyTheJobsThatDidNotComplete) {
  E2E_POSIX_ONLY("a signal to the master alone");
  test_world w;
  w.add_host("h1");
  e2e::stage_jobs(w, {"upcase", "hold", "upcase", "upcase"}, "h1\n");
  const std::vector<std::vector<std::string>> stopped_runs = {{"RUN", "--log", "run.tsv"},
                                                              {"RUN", "--resume", "run.tsv"}};
  for (const std::vector<std::string>& args : stopped_runs) {
    SCOPED_TRACE(args[1]);
    std::filesystem::remove(w.root + "/held");
    const e2e::started_binary run = w.start(args, start_options());
    ASSERT_TRUE(w.wait_for("held", 20));
    e2e::send_terminate(run);
    const e2e::process_result o = w.finish(run);
    EXPECT_EQ(o.exit_status, 128 + 15) << o.out;

    const std::vector<std::string> log = lines_of(w.read_file("run.tsv"));
    ASSERT_EQ(log.size(), 5u) << w.read_file("run.tsv");
    EXPECT_TRUE(contains(log[1], "1\tout1\th1\t")) << log[1];
    EXPECT_TRUE(contains(log[1], "\tcompleted\t"));
    EXPECT_FALSE(contains(log[2], "\tcompleted\t")) << log[2];
    EXPECT_EQ(log[3], "3\tout3\t\t\t\t0\t\tnot run\t\t");
    EXPECT_EQ(log[4], "4\tout4\t\t\t\t0\t\tnot run\t\t");
  }
  EXPECT_EQ(rsh_calls(w), 3);  // job 1 once, job 2 in both runs

  w.install_fixture("upcase", "p2");
  const e2e::process_result o = w.run({"RUN", "--resume", "run.tsv"});
  EXPECT_EQ(o.exit_status, 1) << o.out;
  EXPECT_TRUE(contains(o.out, "Job with outfile out1 completed in an earlier run"));
  EXPECT_FALSE(contains(o.out, "Running (p1"));
  for (const char* job : {"out2", "out3", "out4"})
    EXPECT_EQ(count_of(o.out, std::string(" ") + job + ") on h1"), 1) << job;
  EXPECT_EQ(rsh_calls(w), 6);
  const std::vector<std::string> log = lines_of(w.read_file("run.tsv"));
  ASSERT_EQ(log.size(), 5u);
  for (size_t k = 1; k < log.size(); ++k)
    EXPECT_TRUE(contains(log[k], "\tcompleted\t")) << log[k];
}

// A master killed while it compacted the log left the new file beside it. The
// next master of the folder removes it, whatever its pid, and only files of
// that exact pattern.
TEST(Resume, ANewFileLeftBesideTheLogByAGoneMasterIsRemoved) {
  test_world w;
  w.add_host("h1");
  e2e::stage_jobs(w, {"upcase", "fail"}, "h1\n");
  EXPECT_EQ(w.run({"RUN", "--log", "run.tsv"}).exit_status, 255);
  // No system gives out a pid this large: its writer is gone.
  const std::string left = "run.tsv.new2000000000-4242";
  w.write_file(left, "half a log");
  const std::vector<std::string> others = {"run.tsv.new2000000000",
                                           "run.tsv.new2000000000-4242.keep", "run.html.new",
                                           "notes.new2000000000-4242"};
  for (const std::string& name : others)
    w.write_file(name, "someone else's");

  w.install_fixture("upcase", "p2");
  const e2e::process_result o = w.run({"RUN", "--resume", "run.tsv"});
  EXPECT_EQ(o.exit_status, 1) << o.out;
  EXPECT_TRUE(contains(o.out, "Job with outfile out1 completed in an earlier run"));
  EXPECT_TRUE(contains(o.out, "Job with outfile out2 completed at "));
  EXPECT_FALSE(w.file_exists(left));
  for (const std::string& name : others)
    EXPECT_EQ(w.read_file(name), "someone else's") << name;
}

}  // namespace
