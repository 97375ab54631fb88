#include "master/job_worker.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A runner that records the seconds each command was given and how long it took,
// taking as long as the test says (the test copy and the other commands apart).
struct runner_timings {
  std::mutex lock;
  double test_copy_takes = 0;
  double command_takes = 0;
  std::vector<std::string> lines;
  std::vector<double> given;
  std::vector<double> took;
};

bool is_test_copy(const std::string& line) {
  return line.rfind("rcp", 0) == 0 && line.find(":/temp") != std::string::npos &&
         line.find("/Taskvane/p ") != std::string::npos;
}

int timed_runner(runner_timings* timed, const std::string& line, double seconds, bool* timed_out) {
  const auto began = std::chrono::steady_clock::now();
  const double takes = is_test_copy(line) ? timed->test_copy_takes : timed->command_takes;
  std::this_thread::sleep_for(std::chrono::duration<double>(takes));
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  *timed_out = false;
  std::lock_guard<std::mutex> hold(timed->lock);
  timed->lines.push_back(line);
  timed->given.push_back(seconds);
  timed->took.push_back(took);
  return 0;
}

struct SharedTimeLimit : ::testing::Test {
  runner_timings runner;
  std::unique_ptr<run_tables> tables = std::make_unique<run_tables>();

  // One classic job (five commands: the test copy, then four) on one host.
  void run_classic_job(int limit) {
    job_entry job;
    job.exe_name = "p";
    job.input_name = "in";
    job.output_name = "out";
    job.mode = job_mode::MODE_CLASSIC;
    append_job(*tables, job);
    append_host(*tables, "h1", host_state::HOST_FREE);
    give_place(*tables, 0, 0);
    tables->jobs[0].state = job_state::JOB_RUNNING;  // as dispatch starts a worker
    tables->time_limit = limit;
    job_worker(
        *tables, 0,
        [this](const std::string& line, double seconds, bool* timed_out, const std::atomic<bool>*) {
          return timed_runner(&runner, line, seconds, timed_out);
        });
    ASSERT_EQ(runner.lines.size(), 5u);
    ASSERT_TRUE(is_test_copy(runner.lines[0]));
  }
};

TEST_F(SharedTimeLimit, EachCommandGetsWhatTheOnesBeforeItLeft) {
  runner.test_copy_takes = 0.3;
  runner.command_takes = 0.2;
  run_classic_job(10);
  // The test copy is the host's, not the job's: no limit, and its time not counted.
  EXPECT_EQ(runner.given[0], 0);
  double used = 0;
  for (size_t i = 1; i < runner.given.size(); ++i) {
    SCOPED_TRACE(runner.lines[i]);
    EXPECT_LE(runner.given[i], 10 - used + 0.001);
    // What the worker measures around a command is a little more than the
    // command's own time, never less.
    EXPECT_GE(runner.given[i], 10 - used - 0.1);
    used += runner.took[i];
  }
  EXPECT_EQ(tables->jobs[0].outcome, job_outcome::COMPLETED);
}

TEST_F(SharedTimeLimit, ACommandAfterTheLimitIsUsedUpStillGetsALimit) {
  // The runner does not end the first command at the limit, as a late return
  // might: what follows may not run unlimited.
  runner.command_takes = 1.2;
  runner.test_copy_takes = 0;
  run_classic_job(1);
  EXPECT_GT(runner.given[1], 0.9);
  for (size_t i = 2; i < runner.given.size(); ++i) {
    SCOPED_TRACE(runner.lines[i]);
    EXPECT_GT(runner.given[i], 0);
    EXPECT_LE(runner.given[i], 0.05);
  }
}

}  // namespace
