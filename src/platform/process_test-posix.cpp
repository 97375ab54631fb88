// What commands do on POSIX: signals, shell syntax, descriptors of the master.
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/installed_adapters.h"
#include "platform/text_file.h"
#include "support/scratch.h"

namespace {

TEST(PosixCommand, ShellSyntaxAndSignals) {
  EXPECT_EQ(run_command("true && false"), 1);
  EXPECT_EQ(run_command("kill -TERM $$"), 128 + 15);
  EXPECT_EQ(run_command("kill -KILL $$"), 128 + 9);
}

TEST(PosixCommand, BufferedOutputIsWrittenOutFirst) {
  std::string dir = std::filesystem::temp_directory_path() / "runcmd-order-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string path = dir + "/captured.txt";
  text_writer* file = create_text_file(path);
  ASSERT_NE(file, nullptr);
  text_write(file, "before\n");

  EXPECT_EQ(run_command("echo after >> " + path), 0);
  close_text_file(file);

  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str(), "before\r\nafter\n");
  std::filesystem::remove_all(dir);
}

TEST(PosixCommand, NoDescriptorOfTheMasterLeaks) {
  // One opened the close-on-exec way, one inherited without the flag.
  const std::string dir = scratch::make_folder("runcmd-leak-");
  ASSERT_NE(dir, "");
  text_writer* file = create_text_file(dir + "/leak.txt");
  ASSERT_NE(file, nullptr);
  int inherited = open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 3);
  for (int fd : {file->out.fd, inherited}) {
    // Descriptor 3 is the master's pipe (MasterPipe below): the number may be
    // there, but never as this file.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const std::string probe = "test \"$(readlink " + self + ")\" != \"" +
                              std::filesystem::read_symlink(self).string() + "\"";
    EXPECT_EQ(run_command(probe), 0) << "descriptor " << fd << " reached the command";
  }
  EXPECT_EQ(run_command("test ! -e /proc/self/fd/4"), 0);
  EXPECT_EQ(run_command("test -e /proc/self/fd/1"), 0);  // standard handles do
  close(inherited);
  close_text_file(file);
  std::filesystem::remove_all(dir);
}

TEST(PosixCommand, MasterPipeIsDescriptorThreeReadOnlyAndNamed) {
  EXPECT_EQ(run_command("test \"$TASKVANE_MASTER_FD\" = 3 && "
                        "readlink /proc/self/fd/3 | grep -q '^pipe:' && "
                        "grep -q '^flags:.*0$' /proc/self/fdinfo/3"),
            0);
  // Nothing to read while the master lives.
  EXPECT_EQ(run_command("timeout 0.2 head -c 1 <&3; test $? = 124"), 0);
}

// Starts a command that waits for the end of the master's pipe and then writes
// ENDED, and ends this process while it waits.
[[noreturn]] void leave_a_command_behind(const std::string& dir) {
  std::thread([dir] {
    run_command("echo >" + dir + "/started; cat <&3 >/dev/null && echo ended >" + dir + "/ended");
  }).detach();
  for (int i = 0; i < 1000 && !std::filesystem::exists(dir + "/started"); ++i)
    usleep(10 * 1000);
  _exit(0);
}

TEST(PosixCommand, TheMasterPipeEndsWithTheMaster) {
  // A master of its own: a child started anew, which runs this test from the top
  // (a forked one would share this process's pipe). It finds the folder here.
  const char* given = getenv("RUNCMD_MASTER_DIR");  // NOLINT(concurrency-mt-unsafe)
  const std::string dir = given ? given : scratch::make_folder("runcmd-master-");
  ASSERT_NE(dir, "");
  setenv("RUNCMD_MASTER_DIR", dir.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(leave_a_command_behind(dir), ::testing::ExitedWithCode(0), "");
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = std::filesystem::exists(dir + "/ended");
    usleep(10 * 1000);
  }
  EXPECT_TRUE(ended) << "the command did not see its master go";
  unsetenv("RUNCMD_MASTER_DIR");  // NOLINT(concurrency-mt-unsafe)
  std::filesystem::remove_all(dir);
}

TEST(PosixCommand, CommandsEndingInAnyOrderEachGetTheirOwnStatus) {
  const int THREADS = 12;
  std::vector<int> results(THREADS, -100);
  std::vector<std::thread> threads;
  threads.reserve(THREADS);
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t, &results] {
      results[t] = run_command("sleep 0.0" + std::to_string(THREADS - t) + "; exit " +
                               std::to_string(t + 1));
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (int t = 0; t < THREADS; ++t)
    EXPECT_EQ(results[t], t + 1);
}

TEST(RunCommand, CommandsGetPlainSignalHandlingAndAGroupOfTheirOwn) {
  // The master ignores SIGPIPE and blocks the stop signals in its threads; its
  // commands must not inherit either.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop, previous;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, &previous);
  EXPECT_EQ(run_command("kill -PIPE $$; exit 0"), 128 + SIGPIPE);
  EXPECT_EQ(run_command("kill -TERM $$; exit 0"), 128 + SIGTERM);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  signal(SIGPIPE, SIG_DFL);
  // Its own process group: the shell leads it.
  EXPECT_EQ(run_command("test \"$(ps -o pgid= -p $$ | tr -d ' ')\" = $$"), 0);
}

// Runs a command that leaves a grandchild ignoring SIGTERM, stops all commands,
// and returns 0 when the command ended by the stop, the grandchild is gone and no
// command starts afterwards.
int stop_scenario() {
  char dir[] = "/tmp/runcmd-stop-XXXXXX";
  if (mkdtemp(dir) == nullptr)
    return 10;
  const std::string pid_file = std::string(dir) + "/pid";
  int result = 0;
  std::thread worker([&] {
    result = run_command("sh -c 'trap \"\" TERM; sleep 60' & echo $! > " + pid_file + "; wait");
  });
  pid_t grandchild = 0;
  for (int i = 0; i < 500 && grandchild == 0; ++i) {
    std::ifstream(pid_file) >> grandchild;
    usleep(10 * 1000);
  }
  stop_all_commands();
  worker.join();
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string id, name, state;
    gone = !(stat >> id >> name >> state) || state == "Z";
    usleep(10 * 1000);
  }
  std::filesystem::remove_all(dir);
  if (grandchild == 0)
    return 11;
  if (result != 128 + SIGTERM)
    return 12;
  if (!gone)
    return 13;
  if (run_command("exit 0") != -1)
    return 14;
  return 0;
}

TEST(RunCommand, StopEndsEveryCommandWithEverythingBelowItAndStartsNoMore) {
  // The stop is for good, so it runs in a child process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(stop_scenario()), ::testing::ExitedWithCode(0), "");
}

// Many threads start commands, one after the other in quick succession, while a
// stop comes; some are starting just then. Returns 0 when every command that
// started was ended by the stop's request (none forced, none left to run out its
// time) and no group of theirs is left once stop_all_commands and the threads
// have returned.
int stop_amid_starts_scenario() {
  constexpr int STARTERS = 64;
  constexpr auto STAGGER = std::chrono::microseconds(250);
  const std::string dir = scratch::make_folder("runcmd-starts-");
  if (dir.empty())
    return 10;
  const std::string groups_file = dir + "/groups";
  std::vector<int> results(STARTERS, -100);
  std::atomic<int> returned{0};
  std::vector<std::thread> starters;
  starters.reserve(STARTERS);
  const auto begun = std::chrono::steady_clock::now();
  for (int t = 0; t < STARTERS; ++t) {
    starters.emplace_back([&, t] {
      std::this_thread::sleep_until(begun + t * STAGGER);
      // Each shell leads its group: its pid names the group.
      results[t] = run_command("echo $$ >> " + groups_file + "; exec sleep 60");
      ++returned;
    });
  }
  std::this_thread::sleep_until(begun + STARTERS / 2 * STAGGER);
  stop_all_commands();
  // The stop's own grace is 3 s; a command it missed would run its full minute.
  for (int i = 0; i < 600 && returned < STARTERS; ++i)
    usleep(10 * 1000);
  int result = returned == STARTERS ? 0 : 11;

  std::vector<pid_t> groups;
  std::ifstream listed(groups_file);
  for (pid_t group; listed >> group;)
    groups.push_back(group);
  for (pid_t group : groups) {
    if (kill(-group, 0) == 0) {
      result = result ? result : 12;
      kill(-group, SIGKILL);  // so that its thread returns and nothing outlives the test
    }
  }
  for (std::thread& starter : starters)
    starter.join();
  for (int r : results) {
    if (r != -1 && r != 128 + SIGTERM)
      result = result ? result : 13;
  }
  std::filesystem::remove_all(dir);
  return result;
}

TEST(RunCommand, AStopAmidStartsEndsEveryCommandThatStarted) {
  // The stop is for good, so each round runs in a child process of its own; a
  // few rounds, as the stop must come while some start is under way.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int round = 0; round < 5; ++round)
    EXPECT_EXIT(_exit(stop_amid_starts_scenario()), ::testing::ExitedWithCode(0), "")
        << "round " << round;
}

TEST(InstalledAdapters, TheirFolderComesLastOnTheSearchPath) {
  const std::string defaults = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  struct test_case {
    const char* path;
    const char* folder;
    std::string folders;
  };
  const test_case cases[] = {
      {"/mine:/usr/bin", "/opt/libexec/taskvane", "/mine:/usr/bin:/opt/libexec/taskvane"},
      // An empty part, or an empty PATH, is the current folder: it stays.
      {"/mine:", "/x", "/mine::/x"},
      {"", "/x", ":/x"},
      {nullptr, "/x", defaults + ":/x"},
      {"/mine", "", "/mine"},
      {nullptr, "", defaults},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(search_path_with(c.path, c.folder), c.folders) << (c.path ? c.path : "unset");
}

TEST(InstalledAdapters, TheOwnFolderHoldsTheRunningBinary) {
  const std::string folder = own_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(std::filesystem::equivalent(folder + "/unit_tests", "/proc/self/exe"));
}

}  // namespace
