#include "master/job_worker.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"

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
        [this](const std::string& line, double seconds, bool* timed_out, const std::atomic<bool>*,
               command_errors*) { return timed_runner(&runner, line, seconds, timed_out); });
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

// A new-mode output is opened by the shell's ">OUT", which follows links: one that
// takes the output's place after set-up fails the job, whether it is there before
// the command (which then never runs) or made while the command runs.
TEST(NewModeOutput, ALinkMadeAfterSetUpFailsTheJob) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic and hard links";
#endif
  namespace fs = std::filesystem;
  enum class change { NONE, FOLDER_BEFORE, FOLDER_DURING, FILE_DURING, HARD_LINK_DURING };
  struct test_case {
    const char* what;
    change made;
    job_outcome outcome;
    bool command_ran;
  };
  const test_case cases[] = {
      {"nothing changed", change::NONE, job_outcome::COMPLETED, true},
      {"folder linked during the test copy", change::FOLDER_BEFORE, job_outcome::FAILED, false},
      {"folder linked during the command", change::FOLDER_DURING, job_outcome::FAILED, true},
      {"output linked during the command", change::FILE_DURING, job_outcome::FAILED, true},
      {"output hard-linked during the command", change::HARD_LINK_DURING, job_outcome::FAILED,
       true},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = scratch::make_folder("newmodeoutput-");
    ASSERT_NE(dir, "");
    fs::create_directories(dir + "/data");
    fs::create_directories(dir + "/outside");
    std::ofstream(dir + "/data/out") << "";
    // The shell's work: what it writes goes wherever the name leads by then.
    const auto link_it = [&dir](change made) {
      if (made == change::FOLDER_BEFORE || made == change::FOLDER_DURING) {
        fs::rename(dir + "/data", dir + "/moved");
        fs::create_directory_symlink(dir + "/outside", dir + "/data");
      } else if (made == change::FILE_DURING) {
        fs::remove(dir + "/data/out");
        fs::create_symlink(dir + "/outside/out", dir + "/data/out");
      } else if (made == change::HARD_LINK_DURING) {
        fs::create_hard_link(dir + "/data/out", dir + "/outside/out");
      }
    };
    auto tables = std::make_unique<run_tables>();
    job_entry job;
    job.exe_name = "p";
    job.input_name = "in";
    job.output_name = dir + "/data/out";
    job.mode = job_mode::MODE_NEW;
    append_job(*tables, job);
    append_host(*tables, "h1", host_state::HOST_FREE);
    give_place(*tables, 0, 0);
    tables->jobs[0].state = job_state::JOB_RUNNING;
    tables->retries = 2;
    bool command_ran = false;
    job_worker(*tables, 0,
               [&](const std::string& line, double, bool* timed_out, const std::atomic<bool>*,
                   command_errors*) {
                 *timed_out = false;
                 if (is_test_copy(line)) {
                   if (c.made == change::FOLDER_BEFORE)
                     link_it(c.made);
                   return 0;
                 }
                 command_ran = true;
                 if (c.made != change::FOLDER_BEFORE)
                   link_it(c.made);
                 std::ofstream(dir + "/data/out") << "written";
                 return 0;
               });
    EXPECT_EQ(tables->jobs[0].state, job_state::JOB_DONE);
    EXPECT_EQ(tables->jobs[0].outcome, c.outcome);
    EXPECT_EQ(command_ran, c.command_ran);
    EXPECT_EQ(tables->jobs[0].failed_tries, 0) << "a link is not tried again";
    fs::remove_all(dir);
  }
}

}  // namespace

namespace {

// A try keeps what its commands wrote on standard error only when it did not
// complete, and only while the run's bound on kept tails allows; the commands are
// told the job and host their lines are about.
TEST(ErrorTails, KeptForATryThatDidNotCompleteWithinTheBound) {
  struct test_case {
    const char* what;
    int result;  // of the job's command; the test copy ends with 0
    bool bound_reached;
    bool kept;
  };
  const test_case cases[] = {
      {"completed", 0, false, false},
      {"failed", 3, false, true},
      {"failed past the bound", 3, true, false},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.what);
    auto tables = std::make_unique<run_tables>();
    job_entry job;
    job.exe_name = "p";
    job.input_name = "in";
    job.output_name = "a\x1b.out";
    job.mode = job_mode::MODE_NEW;
    append_job(*tables, job);
    append_host(*tables, "h1", host_state::HOST_FREE);
    give_place(*tables, 0, 0);
    tables->jobs[0].state = job_state::JOB_RUNNING;
    if (c.bound_reached)
      tables->error_tails.assign(MAX_ERROR_TAILS, "older\n");
    std::vector<error_label> labels;
    job_worker(*tables, 0,
               [&](const std::string& line, double, bool* timed_out, const std::atomic<bool>*,
                   command_errors* errors) {
                 *timed_out = false;
                 labels.push_back(errors->label);
                 add_to_tail(&errors->tail, is_test_copy(line) ? "copied\n" : "said\n");
                 return is_test_copy(line) ? 0 : c.result;
               });
    ASSERT_EQ(labels.size(), 2u);
    for (const error_label& label : labels) {
      EXPECT_EQ(label.job, "a\\x1b.out");
      EXPECT_EQ(label.host, "h1");
    }
    ASSERT_EQ(tables->tries.size(), 1u);
    const int kept = tables->tries[0].error_tail;
    EXPECT_EQ(kept >= 0, c.kept);
    EXPECT_EQ(tables->error_tails.size(), c.bound_reached ? MAX_ERROR_TAILS : c.kept ? 1u : 0u);
    if (kept >= 0) {
      EXPECT_EQ(tables->error_tails[static_cast<size_t>(kept)], "copied\nsaid\n");
    }
  }
}

}  // namespace
