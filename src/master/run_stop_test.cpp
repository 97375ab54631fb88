// A stop by signal wins over a local fault that came before it: the run ends as
// stopped (128 + N), not as failed (-1). POSIX: the signal is a real one, to the
// process, as the operator's Ctrl-C would be.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "master/run.h"
#include "support/file_bytes.h"
#include "support/scratch.h"

namespace {

using file_bytes::slurp;

// Job 1 (on h1) finds no usable rcp, a fault of the master's own; job 2 (on h2)
// is still running when it does, and the operator stops the run then.
int fault_then_stop(std::atomic<bool>* second_job_started, const std::string& line) {
  if (line.rfind("rcp", 0) == 0 && line.find(" h1:") != std::string::npos) {
    // Only once job 2 is under way, so that it is there to be stopped.
    for (int i = 0; i < 1000 && !*second_job_started; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 127;
  }
  if (line.rfind("rcp", 0) == 0) {
    *second_job_started = true;
    return 0;
  }
  // Job 2's program: the fault is recorded once job 1's line is in the run log
  // (header, then that line).
  for (int i = 0; i < 1000; ++i) {
    const std::string log = slurp("run.log");
    if (std::count(log.begin(), log.end(), '\n') >= 2)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(getpid(), SIGTERM);
  // Ended by the stop, as run_command would be.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return 128 + SIGTERM;
}

int stopped_run() {
  const std::string dir = scratch::make_folder("run-stop-");
  if (dir.empty())
    return 10;
  std::filesystem::current_path(dir);
  for (const char* name : {"p", "q", "in", "o1", "o2"})
    std::ofstream(name) << "x";
  // The run looks for the utilities before it starts, and asks rcp, outside
  // /Taskvane, whether it reads the folder; the runner stands in for them after.
  std::filesystem::create_directory("bin");
  for (const char* utility : {"bin/rcp", "bin/rsh"}) {
    std::ofstream(utility) << "#!/bin/sh\n[ \"$1\" = --taskvane-adapter ] &&\n"
                              "  echo taskvane-adapter 1 TASKVANE_HOME && exit 0\nexit 1\n";
    std::filesystem::permissions(utility, std::filesystem::perms::owner_all);
  }
  // Before the run starts any thread.
  setenv("PATH", (dir + "/bin").c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  std::ofstream("joblist.txt") << "std p in o1\nstd q in o2\n";
  std::ofstream("hostlist.txt") << "h1 h2\n";
  run_settings settings;
  settings.log_file = "run.log";
  std::atomic<bool> second_job_started{false};
  const int result = run(
      [&second_job_started](const std::string& line, double, bool*, const std::atomic<bool>*,
                            command_errors*) { return fault_then_stop(&second_job_started, line); },
      settings);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return result == 128 + SIGTERM ? 0 : result == -1 ? 11 : 12;
}

TEST(RunStop, ASignalAfterALocalFaultEndsTheRunAsStopped) {
  // A run's tables and its signal watcher are for the whole process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(stopped_run()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
