// End-to-end: control of a running batch. --halt ends a batch that goes wrong
// after so many failed jobs, soon (no further job starts) or now (the running
// ones are stopped too); --watch-hosts adds and drains places as the host list
// changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/world.h"

namespace {

using e2e::contains;
using e2e::count_of;
using e2e::test_world;

void mark(test_world& w, const std::string& host, const std::string& what) {
  std::ofstream(w.root + "/hosts/" + host + "/" + what).close();
}

std::string halting(int failed, bool now) {
  return "*** ERROR in run() - halting after " + std::to_string(failed) +
         " failed jobs: " + (now ? "the running jobs are stopped" : "no further job is started") +
         " \r\n";
}

TEST(Halt, SoonAfterACountOrAShareOfFailedJobsStartsNoFurtherJob) {
  struct halt_case {
    std::vector<std::string> words;
    int failed_before_halt;
  };
  // Six failing jobs in turn on one host.
  const halt_case cases[] = {
      {{"RUN", "--halt", "soon,fail=2"}, 2},
      {{"RUN", "--halt=soon,fail=34%"}, 3},  // 34% of 6 is 2.04: 3
      {{"RUN", "--halt", "soon,fail=6"}, 6},
  };
  for (const halt_case& c : cases) {
    SCOPED_TRACE(c.words.back());
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"fail", "fail", "fail", "fail", "fail", "fail"}, "h1\n");
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"--log", "run.tsv"});

    const e2e::process_result o = w.run(words);

    EXPECT_EQ(o.exit_status, 255) << o.out;
    const std::string line = halting(c.failed_before_halt, false);
    ASSERT_TRUE(contains(o.out, line)) << o.out;
    // The halt follows the last failure, and nothing starts after it.
    const std::string before = o.out.substr(0, o.out.find(line));
    const std::string after = o.out.substr(o.out.find(line) + line.size());
    EXPECT_EQ(count_of(before, " failed at "), c.failed_before_halt) << o.out;
    EXPECT_FALSE(contains(after, "Running (")) << o.out;
    EXPECT_EQ(count_of(o.out, "halting after"), 1);
    const std::string status = w.read_file("status.txt");
    EXPECT_EQ(count_of(status, " was not run.\r\n"), 6 - c.failed_before_halt) << status;
    EXPECT_EQ(count_of(w.read_file("run.tsv"), "\tnot run\t"), 6 - c.failed_before_halt);
  }
}

TEST(Halt, NowStopsTheRunningJobsWithTheirPrograms) {
  E2E_POSIX_ONLY("a program's process id");
  test_world w;
  for (const char* h : {"h1", "h2"})
    w.add_host(h);
  // Job 2 holds its host until it is ended; job 1 fails once job 2's program runs.
  e2e::stage_jobs(w, {"fail", "hold", "upcase"}, "h1\nh2\n");
  w.write_file("p1",
               "#!/bin/sh\n"
               "n=0\n"
               "while [ ! -e \"$TASKVANE_TEST_WORLD/held\" ] && [ $n -lt 200 ]; do\n"
               "  sleep 0.05; n=$((n + 1))\n"
               "done\n"
               "exit 3\n");
  std::filesystem::permissions(w.work + "/p1", std::filesystem::perms::owner_all);

  const e2e::process_result o = w.run({"RUN", "--halt", "now,fail=1"});

  EXPECT_EQ(o.exit_status, 255) << o.out;
  EXPECT_TRUE(contains(o.out, halting(1, true))) << o.out;
  EXPECT_FALSE(contains(o.out, "Running (p3")) << o.out;
  int program = 0;
  std::ifstream(w.root + "/held") >> program;
  ASSERT_GT(program, 0);
  EXPECT_TRUE(e2e::process_gone(program));
  const std::string status = w.read_file("status.txt");
  EXPECT_TRUE(contains(status, "Job with outfile out2 failed.\r\n")) << status;
  EXPECT_TRUE(contains(status, "Job with outfile out3 was not run.\r\n")) << status;
}

TEST(Halt, AJobCountsAfterItsLastTryAndAMovedJobNotAtAll) {
  {
    // Its first try fails and another follows: only the second failure counts.
    test_world w;
    for (const char* h : {"h1", "h2"})
      w.add_host(h);
    e2e::stage_jobs(w, {"fail"}, "h1\nh2\n");
    const e2e::process_result o = w.run({"RUN", "--retries", "1", "--halt", "soon,fail=1"});
    EXPECT_EQ(o.exit_status, 255) << o.out;
    const size_t retry = o.out.find("try 2 of 2 follows");
    const size_t halt = o.out.find(halting(1, false));
    ASSERT_NE(retry, std::string::npos) << o.out;
    ASSERT_NE(halt, std::string::npos) << o.out;
    EXPECT_LT(retry, halt);
    EXPECT_EQ(count_of(o.out, "Running (p1"), 2);
  }
  {
    // A job whose host is lost moves and completes: no halt.
    test_world w;
    for (const char* h : {"d1", "h2"})
      w.add_host(h);
    mark(w, "d1", "dies");
    e2e::stage_jobs(w, {"upcase"}, "d1\nh2\n");
    const e2e::process_result o = w.run({"RUN", "--halt", "soon,fail=1"});
    EXPECT_EQ(o.exit_status, 1) << o.out;
    EXPECT_TRUE(contains(o.out, "was lost during job with outfile out1")) << o.out;
    EXPECT_FALSE(contains(o.out, "halting after")) << o.out;
  }
}

// A soon halt leaves the job running on another host to its end: job 1 fails on
// h1 while job 2 runs on h2, which holds until the halt has been told.
TEST(Halt, SoonLetsAJobRunningOnAnotherHostComplete) {
  E2E_POSIX_ONLY("programs that wait on the master's console");
  test_world w;
  for (const char* h : {"h1", "h2"})
    w.add_host(h);
  e2e::stage_jobs(w, {"fail", "upcase", "upcase"}, "h1\nh2\n");
  w.write_file("p1",
               "#!/bin/sh\n"
               "n=0\n"
               "while [ ! -e \"$TASKVANE_TEST_WORLD/started2\" ] && [ $n -lt 400 ]; do\n"
               "  sleep 0.05; n=$((n + 1))\n"
               "done\n"
               "exit 3\n");
  w.write_file(
      "p2",
      "#!/bin/sh\n"
      ": >\"$TASKVANE_TEST_WORLD/started2\"\n"
      "n=0\n"
      "while ! grep -q 'halting after' \"$TASKVANE_TEST_WORLD/stdout\" && [ $n -lt 400 ]; do\n"
      "  sleep 0.05; n=$((n + 1))\n"
      "done\n"
      "cat\n");
  for (const char* p : {"/p1", "/p2"})
    std::filesystem::permissions(w.work + p, std::filesystem::perms::owner_all);

  const e2e::process_result o = w.run({"RUN", "--halt", "soon,fail=1"});

  EXPECT_EQ(o.exit_status, 255) << o.out;
  const size_t halt = o.out.find(halting(1, false));
  const size_t completed = o.out.find("Job with outfile out2 completed");
  ASSERT_NE(halt, std::string::npos) << o.out;
  ASSERT_NE(completed, std::string::npos) << o.out;
  EXPECT_LT(halt, completed) << o.out;
  EXPECT_EQ(w.read_file("out2"), "input 2\n");
  const std::string status = w.read_file("status.txt");
  EXPECT_TRUE(contains(status, "Job with outfile out1 failed.\r\n")) << status;
  EXPECT_TRUE(contains(status, "Job with outfile out3 was not run.\r\n")) << status;
  EXPECT_FALSE(contains(status, "out2 failed")) << status;
}

// A job that a stop by signal ends counts as failed, but the run ends as
// stopped: the halt it reaches does not take the stop's place.
TEST(Halt, AStopBySignalKeepsItsStatusWhenItsJobsReachTheHalt) {
  E2E_POSIX_ONLY("a signal to the master alone");
  test_world w;
  w.add_host("h1");
  e2e::stage_jobs(w, {"hold", "upcase"}, "h1\n");

  const e2e::started_binary run = w.start({"RUN", "--halt", "now,fail=1"}, {});
  ASSERT_TRUE(w.wait_for("held", 20));
  e2e::send_signal(run, 2);
  const e2e::process_result o = w.finish(run);

  EXPECT_EQ(o.exit_status, 130) << o.out;
  EXPECT_FALSE(contains(o.out, "halting after")) << o.out;
  const std::string status = w.read_file("status.txt");
  EXPECT_TRUE(contains(status, "Job with outfile out1 failed.\r\n")) << status;
  EXPECT_TRUE(contains(status, "Job with outfile out2 was not run.\r\n")) << status;
}

TEST(Halt, ABadValueRunsNothing) {
  for (const char* value : {"soon", "later,fail=1", "soon,fail=0", "now,fail=101%", "now,fail=x"}) {
    SCOPED_TRACE(value);
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"upcase"}, "h1\n");
    const e2e::process_result o = w.run({"RUN", "--halt", value});
    EXPECT_EQ(o.exit_status, 255);
    EXPECT_EQ(count_of(o.out, "*** ERROR in main() - option --halt needs"), 1) << o.out;
    EXPECT_FALSE(w.file_exists("status.txt"));
    EXPECT_TRUE(w.calls().empty());
  }
}

}  // namespace

namespace {

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits up to 20 s for the running binary's console to hold the text.
bool console_shows(const e2e::started_binary& started, const std::string& text) {
  for (int i = 0; i < 400; ++i) {
    if (contains(text_of(started.out_file), text))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// What is left of the console after its first line that holds `text`.
std::string after(const std::string& console, const std::string& text) {
  const size_t at = console.find(text);
  return at == std::string::npos ? "" : console.substr(console.find('\n', at) + 1);
}

struct watch_world {
  test_world w;
  e2e::started_binary started;
  // Jobs of 1 s each on the hosts of the list, the run watching the list.
  watch_world(const std::vector<std::string>& fixtures, const std::string& hostlist,
              const std::vector<std::string>& hosts, bool watching = true,
              const std::string& mode = "std", const std::vector<std::string>& more_words = {}) {
    for (const std::string& h : hosts)
      w.add_host(h);
    e2e::stage_jobs(w, fixtures, hostlist);
    std::string jobs;
    for (size_t k = 1; k <= fixtures.size(); ++k)
      jobs += e2e::job_line(mode, static_cast<int>(k));
    w.write_file("joblist.txt", jobs);
    e2e::start_options options;
    options.env = {"TASKVANE_FIXTURE_SLEEP=1", "TASKVANE_CLASSIC_SLEEP=1"};
    std::vector<std::string> words = {"RUN"};
    if (watching)
      words.push_back("--watch-hosts");
    words.insert(words.end(), more_words.begin(), more_words.end());
    started = w.start(words, options);
  }
  e2e::process_result finish() { return w.finish(started); }
};

TEST(WatchHosts, AHostAddedByARenameOrWrittenInPlaceTakesJobs) {
  for (const bool renamed : {true, false}) {
    SCOPED_TRACE(renamed ? "renamed" : "written in place");
    watch_world run({"slow", "slow", "slow", "slow"}, "h1\n", {"h1", "h2"});
    ASSERT_TRUE(console_shows(run.started, "Running (p1 in1 out1) on h1"));
    if (renamed) {
      run.w.write_file("hostlist.new", "h1\nh2\n");
      std::filesystem::rename(run.w.work + "/hostlist.new", run.w.work + "/hostlist.txt");
    } else {
      run.w.write_file("hostlist.txt", "h1\nh2\n");
    }
    const e2e::process_result o = run.finish();
    EXPECT_EQ(o.exit_status, 1) << o.out;
    EXPECT_EQ(count_of(o.out, "Host h2 was added to the run at "), 1) << o.out;
    EXPECT_TRUE(contains(after(o.out, "Host h2 was added"), ") on h2 at ")) << o.out;
    EXPECT_TRUE(
        contains(run.w.read_file("status.txt"), "h1 is a valid host.\r\nh2 is a valid host.\r\n"));
    for (int k = 1; k <= 4; ++k)
      EXPECT_EQ(run.w.read_file("out" + std::to_string(k)),
                e2e::fixture_output("slow", "input " + std::to_string(k) + "\n"));
  }
}

TEST(WatchHosts, ADrainedPlaceEndsItsJobAndGetsNoOther) {
  // h1 listed twice, drained to once while both its places run a job.
  watch_world run({"slow", "slow", "slow", "slow", "slow"}, "h1\nh1\n", {"h1"});
  ASSERT_TRUE(console_shows(run.started, "Running (p2 in2 out2) on h1"));
  run.w.write_file("hostlist.txt", "h1\n");
  ASSERT_TRUE(console_shows(run.started, "Host h1 was drained from the run at "));
  const e2e::process_result o = run.finish();
  EXPECT_EQ(o.exit_status, 1) << o.out;
  EXPECT_EQ(count_of(o.out, " completed at "), 5) << o.out;
  EXPECT_EQ(count_of(o.out, "was drained"), 1);
  // From the drain on, one job at a time: no "Running" line follows another.
  const std::string rest = after(o.out, "was drained");
  size_t at = 0;
  int running = 0;
  for (size_t line = 0; (line = rest.find('\n', at)) != std::string::npos; at = line + 1) {
    const std::string text = rest.substr(at, line - at);
    if (contains(text, "Running ("))
      ++running;
    else if (contains(text, "Job with outfile"))
      running = std::max(running - 1, 0);
    // The drained place's job may still be ending: at most one more than one.
    EXPECT_LE(running, 2) << rest;
  }
}

TEST(WatchHosts, AListRemovedAndRestoredAndABadNameAreSaidOnce) {
  watch_world run({"slow", "slow", "slow", "slow", "slow"}, "h1\n", {"h1"});
  ASSERT_TRUE(console_shows(run.started, "Running (p1 in1 out1) on h1"));
  std::filesystem::remove(run.w.work + "/hostlist.txt");
  ASSERT_TRUE(console_shows(run.started, "unable to read hostlist.txt"));
  run.w.write_file("hostlist.txt", "h1\nbad;name\n");
  ASSERT_TRUE(console_shows(run.started, "can be read again"));
  const e2e::process_result o = run.finish();
  EXPECT_EQ(o.exit_status, 1) << o.out;
  EXPECT_EQ(count_of(o.out,
                     "*** ERROR in run() - unable to read hostlist.txt; the hosts stay as "
                     "they are \r\n"),
            1)
      << o.out;
  EXPECT_EQ(count_of(o.out, "Host list hostlist.txt can be read again at "), 1) << o.out;
  EXPECT_EQ(count_of(o.out, "*** ERROR in run() - host name bad;name is not allowed \r\n"), 1)
      << o.out;
  EXPECT_FALSE(contains(o.out, "was drained")) << o.out;
  EXPECT_EQ(count_of(o.out, " completed at "), 5);
}

TEST(WatchHosts, ClassicJobsKeepToOneAtATimePerNameOnAddedPlaces) {
  watch_world run({"upcase_classic", "upcase_classic", "upcase_classic", "upcase_classic"}, "h1\n",
                  {"h1", "h2"}, true, "file");
  ASSERT_TRUE(console_shows(run.started, "Running (p1 in1 out1) on h1"));
  run.w.write_file("hostlist.txt", "h1\nh1\nh2\n");
  const e2e::process_result o = run.finish();
  EXPECT_EQ(o.exit_status, 1) << o.out;
  EXPECT_EQ(count_of(o.out, "Host h1 was added to the run at "), 1) << o.out;
  EXPECT_TRUE(contains(after(o.out, "Host h2 was added"), ") on h2 at ")) << o.out;
  for (int k = 1; k <= 4; ++k)
    EXPECT_EQ(run.w.read_file("out" + std::to_string(k)),
              e2e::fixture_output("upcase_classic", "input " + std::to_string(k) + "\n"));
}

TEST(WatchHosts, WithoutTheOptionTheListIsNotReadAgain) {
  watch_world run({"slow", "slow", "slow"}, "h1\n", {"h1", "h2"}, false);
  ASSERT_TRUE(console_shows(run.started, "Running (p1 in1 out1) on h1"));
  run.w.write_file("hostlist.txt", "h1\nh2\n");
  const e2e::process_result o = run.finish();
  EXPECT_EQ(o.exit_status, 1) << o.out;
  EXPECT_FALSE(contains(o.out, "was added")) << o.out;
  EXPECT_FALSE(contains(o.out, " on h2 at ")) << o.out;
}

TEST(WatchHosts, NamesNotAllowedTakePlacesUpToTheLimitAsAtSetUp) {
  // The same list at set-up and given to the watch: the same lines, the same places.
  const std::string list = "-bad1\nh1\n-bad2\nh2\nh3\n";
  const std::vector<std::string> said = {
      "*** ERROR in run() - host name -bad1 is not allowed \r\n",
      "*** ERROR in run() - host name -bad2 is not allowed \r\n",
      "*** ERROR in run() - more than 4 hosts: host h3 and those after it are not used \r\n"};
  test_world at_setup;
  for (const char* h : {"h1", "h2", "h3"})
    at_setup.add_host(h);
  e2e::stage_jobs(at_setup, {"upcase", "upcase", "upcase"}, list);
  const e2e::process_result first = at_setup.run({"RUN", "--max-hosts", "4"});
  EXPECT_EQ(first.exit_status, 1) << first.out;
  EXPECT_FALSE(contains(first.out, " on h3 at ")) << first.out;

  watch_world run({"slow", "slow", "slow", "slow"}, "h1\n", {"h1", "h2", "h3"}, true, "std",
                  {"--max-hosts", "4"});
  ASSERT_TRUE(console_shows(run.started, "Running (p1 in1 out1) on h1"));
  run.w.write_file("hostlist.txt", list);
  const e2e::process_result o = run.finish();
  EXPECT_EQ(o.exit_status, 1) << o.out;
  for (const std::string& line : said) {
    EXPECT_EQ(count_of(first.out, line), 1) << first.out;
    EXPECT_EQ(count_of(o.out, line), 1) << o.out;
  }
  EXPECT_EQ(count_of(o.out, "Host h2 was added to the run at "), 1) << o.out;
  EXPECT_FALSE(contains(o.out, "Host h3 was added")) << o.out;
  EXPECT_FALSE(contains(o.out, " on h3 at ")) << o.out;
  EXPECT_EQ(count_of(o.out, " completed at "), 4) << o.out;
}

const char WAITING_LINE[] =
    "*** ERROR in run() - no valid host left; the jobs wait for hosts added to hostlist.txt \r\n";

TEST(WatchHosts, JobsLeftWithNoValidPlaceWaitForOneAdded) {
  struct wait_case {
    const char* what;
    std::string first_list;
    bool refusing_h1;    // h1's copies fail: it is given up on its first job
    bool empty_it;       // the list is emptied once the first job runs
    std::string refill;  // written 3 s after the jobs began to wait
  };
  const wait_case cases[] = {
      {"emptied while a job runs", "h1\n", false, true, "h1\n"},
      {"no allowed name at set-up", "-bad\n", false, false, "h1\n"},
      {"every listed host failed", "h1\n", true, false, "h1\nh2\n"},
  };
  for (const wait_case& c : cases) {
    SCOPED_TRACE(c.what);
    watch_world run({"slow", "slow", "slow"}, c.first_list, {"h1", "h2"});
    if (c.refusing_h1)
      run.w.refuse_copies("h1");
    if (c.empty_it) {
      ASSERT_TRUE(console_shows(run.started, "Running (p1 in1 out1) on h1"));
      run.w.write_file("hostlist.txt", "");
    }
    ASSERT_TRUE(console_shows(run.started, WAITING_LINE));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    run.w.write_file("hostlist.txt", c.refill);
    const e2e::process_result o = run.finish();
    EXPECT_EQ(o.exit_status, 1) << o.out;
    EXPECT_EQ(count_of(o.out, WAITING_LINE), 1) << o.out;
    EXPECT_FALSE(contains(o.out, "no valid host left for")) << o.out;
    EXPECT_TRUE(contains(after(o.out, WAITING_LINE), " was added to the run at ")) << o.out;
    EXPECT_EQ(count_of(o.out, " completed at "), 3) << o.out;
    for (int k = 1; k <= 3; ++k)
      EXPECT_EQ(run.w.read_file("out" + std::to_string(k)),
                e2e::fixture_output("slow", "input " + std::to_string(k) + "\n"));
  }
}

TEST(WatchHosts, AStopEndsTheWaitForHosts) {
  E2E_POSIX_ONLY("a signal to the master");
  watch_world run({"slow", "slow"}, "-bad\n", {"h1"});
  ASSERT_TRUE(console_shows(run.started, WAITING_LINE));
  e2e::send_terminate(run.started);
  const e2e::process_result o = run.finish();
  EXPECT_EQ(o.exit_status, 128 + 15) << o.out;
  EXPECT_TRUE(contains(o.out, "*** ERROR in run() - stopped by signal 15 \r\n")) << o.out;
  EXPECT_FALSE(contains(o.out, "no valid host left for")) << o.out;
}

// The most memory the process has held, in kB; 0 when it cannot be read.
long peak_memory_kb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::atol(line.c_str() + 6);
  }
  return 0;
}

TEST(WatchHosts, ALongListOfNamesNotAllowedCostsNoMoreThanAtSetUp) {
  E2E_POSIX_ONLY("/proc");
  std::string refused;
  for (int k = 1; k <= 200000; ++k)
    refused += "-bad" + std::to_string(k) + "\n";
  long peak[2] = {0, 0};
  for (const bool watching : {false, true}) {
    SCOPED_TRACE(watching ? "watched" : "not watched");
    watch_world run({"slow", "slow", "slow", "slow", "slow", "slow"}, "h1\n" + refused,
                    {"h1", "h2"}, watching);
    ASSERT_TRUE(console_shows(run.started, "Running (p1 in1 out1) on h1"));
    run.w.write_file("hostlist.txt", "h1\nh2\n" + refused);
    ASSERT_TRUE(console_shows(run.started, "Job with outfile out5 completed at "));
    peak[watching] = peak_memory_kb(run.started.pid);
    const e2e::process_result o = run.finish();
    EXPECT_EQ(o.exit_status, 1) << o.out;
    EXPECT_EQ(count_of(o.out, " completed at "), 6) << o.out;
    // Set-up told the names it read; the watch tells none of them again, and
    // reads no further than set-up did.
    EXPECT_EQ(count_of(o.out, "host name -bad1 is not allowed"), 1) << o.out;
    EXPECT_EQ(count_of(o.out, "host name -bad249 is not allowed"), 1) << o.out;
    EXPECT_FALSE(contains(o.out, "host name -bad250 is not allowed")) << o.out;
    EXPECT_EQ(count_of(o.out, "Host h2 was added to the run at "), watching ? 1 : 0) << o.out;
    if (watching) {
      EXPECT_TRUE(contains(o.out, ") on h2 at ")) << o.out;
    }
  }
  ASSERT_GT(peak[0], 0);
  EXPECT_LE(peak[1], 2 * peak[0]) << peak[1] << " kB watched, " << peak[0] << " kB not";
}

}  // namespace
