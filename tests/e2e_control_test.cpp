// End-to-end: control of a running batch. --halt ends a batch that goes wrong
// after so many failed jobs, soon (no further job starts) or now (the running
// ones are stopped too).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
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
