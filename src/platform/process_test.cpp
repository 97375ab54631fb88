// What commands do alike on every system: "exit N" means the same to /bin/sh and
// to cmd.exe.
#include "platform/process.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(RunCommand, ReturnsTheExitStatus) {
  // Zero, a small number and 255, the largest status an eight-bit POSIX exit code can hold.
  EXPECT_EQ(run_command("exit 0"), 0);
  EXPECT_EQ(run_command("exit 3"), 3);
  EXPECT_EQ(run_command("exit 255"), 255);
}

TEST(RunCommand, ACommandThatIsNotFoundGives127) {
  EXPECT_EQ(run_command("taskvane-no-such-program"), 127);
}

// Here the interpreter itself cannot start, which stays distinct from 127, where it runs but finds
// no program.
TEST(RunCommand, InterpreterThatCannotStartGivesMinusOne) {
  EXPECT_EQ(run_command_with("/nonexistent/sh", "exit 0"), -1);
}

TEST(RunCommand, ManyThreadsEachGetTheirOwnStatus) {
  const int THREADS = 12;
  std::vector<int> results(THREADS, -100);
  std::vector<std::thread> threads;
  threads.reserve(THREADS);
  for (int t = 0; t < THREADS; ++t) {
    // Each thread writes only its own element, so no lock is needed; t is captured by value
    // because the loop changes it.
    threads.emplace_back(
        [t, &results] { results[t] = run_command("exit " + std::to_string(t + 1)); });
  }
  for (auto& thread : threads)
    thread.join();
  for (int t = 0; t < THREADS; ++t)
    EXPECT_EQ(results[t], t + 1);
}

}  // namespace
