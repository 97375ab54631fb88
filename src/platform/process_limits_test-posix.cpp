// What a command gets and what it leaves on POSIX: a timed-out command's group is
// ended whole after the grace, and a terminal on the master's standard input is
// no command's.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/scratch.h"

namespace {

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  return !(stat >> id >> name >> state) || state == "Z";
}

// Waits up to `seconds` for PID to be gone.
bool gone_within(pid_t pid, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    usleep(10 * 1000);
  }
  return true;
}

struct TimedOutGroup : ::testing::Test {
  std::string dir = scratch::make_folder("process-limits-");
  void TearDown() override { std::filesystem::remove_all(dir); }
  pid_t pid_in(const std::string& name) {
    pid_t pid = 0;
    std::ifstream(dir + "/" + name) >> pid;
    return pid;
  }
};

TEST_F(TimedOutGroup, WhatTheShellLeftIsForcedAfterTheGrace) {
  ASSERT_FALSE(dir.empty());
  // The shell ends at the limit's TERM; a process it left ignores TERM.
  const std::string line = "sh -c 'trap \"\" TERM; echo $$ > " + dir + "/left; sleep 60' & wait";
  bool timed_out = false;
  const auto began = std::chrono::steady_clock::now();
  const int result = run_command_within(line, 0.5, &timed_out);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_TRUE(timed_out);
  EXPECT_EQ(result, 128 + SIGTERM);
  const pid_t left = pid_in("left");
  ASSERT_GT(left, 0);
  // Gone when the call returns (a zombie at most, till init reaps it), and not
  // only after its own minute.
  EXPECT_TRUE(gone_within(left, 1)) << "the process left in the group survived the grace";
  EXPECT_LT(took, 30);
  // What a failure left: the whole group, so that nothing holds the test's output.
  if (!process_gone(left))
    kill(-getpgid(left), SIGKILL);
}

TEST_F(TimedOutGroup, AShellThatIgnoresTheAskingIsForced) {
  ASSERT_FALSE(dir.empty());
  const std::string line = "trap '' TERM; echo $$ > " + dir + "/shell; sleep 60; sleep 60";
  bool timed_out = false;
  const auto began = std::chrono::steady_clock::now();
  const int result = run_command_within(line, 0.5, &timed_out);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_TRUE(timed_out);
  EXPECT_EQ(result, 128 + SIGKILL);
  EXPECT_LT(took, 30);
  const pid_t shell = pid_in("shell");
  ASSERT_GT(shell, 0);
  EXPECT_TRUE(gone_within(shell, 1));
}

TEST(CommandInput, ATerminalOnStandardInputIsNotPassedOn) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  char name[128];
  ASSERT_EQ(ptsname_r(terminal, name, sizeof name), 0);
  const int other_side = open(name, O_RDWR | O_NOCTTY);
  ASSERT_GE(other_side, 0);
  const int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(other_side, STDIN_FILENO), STDIN_FILENO);
  // Typed-ahead bytes a command that read the terminal would get.
  ASSERT_EQ(write(terminal, "typed\n", 6), 6);

  const int not_a_terminal = run_command("test ! -t 0");
  const int reads_nothing = run_command("test -z \"$(head -c 5)\"");

  dup2(saved, STDIN_FILENO);
  close(saved);
  close(other_side);
  close(terminal);
  EXPECT_EQ(not_a_terminal, 0) << "the command got the terminal";
  EXPECT_EQ(reads_nothing, 0) << "the command read from the terminal";
}

TEST(CommandInput, OtherStandardInputIsPassedOn) {
  const std::string dir = scratch::make_folder("process-input-");
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir + "/in") << "bytes";
  const int file = open((dir + "/in").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  const int saved = dup(STDIN_FILENO);
  dup2(file, STDIN_FILENO);
  const int result = run_command("test \"$(cat)\" = bytes");
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(file);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(result, 0);
}

}  // namespace
