// The record of the commands' groups: written, cleared and read back, and which
// recorded groups count as still running.
#include "platform/command_record.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"

extern char** environ;

namespace {

// Starts "sh -c SCRIPT" as the leader of a group of its own, with ENTRY added to
// its environment when given.
pid_t start_group(const std::string& script, const std::string& entry = "") {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  std::vector<char*> environment;
  for (char** e = environ; *e != nullptr; ++e)
    environment.push_back(*e);
  if (!entry.empty())
    environment.push_back(const_cast<char*>(entry.c_str()));
  environment.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, const_cast<char* const*>(argv),
                  environment.data()) != 0)
    pid = -1;
  posix_spawnattr_destroy(&attr);
  return pid;
}

recorded_command as_recorded(pid_t pid) {
  recorded_command c;
  c.group = pid;
  EXPECT_TRUE(process_start_time(pid, &c.started));
  return c;
}

struct record_folder {
  std::string dir = scratch::make_folder("command-record-");
  std::string path = dir + "/taskvane.commands";
  ~record_folder() { std::filesystem::remove_all(dir); }
};

TEST(CommandRecord, SlotsAreWrittenClearedAndUsedAgain) {
  record_folder f;
  ASSERT_NE(f.dir, "");
  std::ofstream(f.path) << "left by another master\n";
  ASSERT_TRUE(start_command_record(f.path));
  const pid_t a = start_group("sleep 30");
  const pid_t b = start_group("sleep 30");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  const int slot_a = record_command_start(a);
  const int slot_b = record_command_start(b);
  EXPECT_NE(slot_a, slot_b);

  command_record read;
  ASSERT_TRUE(read_command_record(f.path, &read));
  EXPECT_EQ(read.master_pid, getpid());
  ASSERT_EQ(read.commands.size(), 2u);
  EXPECT_EQ(read.commands[0].group, a);
  EXPECT_EQ(read.commands[0].started, as_recorded(a).started);
  EXPECT_EQ(read.commands[1].group, b);

  record_command_end(slot_a);
  ASSERT_TRUE(read_command_record(f.path, &read));
  ASSERT_EQ(read.commands.size(), 1u);
  EXPECT_EQ(read.commands[0].group, b);
  // The freed slot is the next one used: the file does not grow.
  const auto size = std::filesystem::file_size(f.path);
  EXPECT_EQ(record_command_start(a), slot_a);
  EXPECT_EQ(std::filesystem::file_size(f.path), size);
  ASSERT_TRUE(read_command_record(f.path, &read));
  EXPECT_EQ(read.commands.size(), 2u);

  for (pid_t p : {a, b}) {
    kill(-p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  // Begun anew, the record holds nothing of before.
  ASSERT_TRUE(start_command_record(f.path));
  ASSERT_TRUE(read_command_record(f.path, &read));
  EXPECT_EQ(read.master_pid, getpid());
  EXPECT_TRUE(read.commands.empty());
}

TEST(CommandRecord, ACommandTheMasterDidNotRecordIsFoundByItsMarker) {
  record_folder f;
  ASSERT_NE(f.dir, "");
  ASSERT_TRUE(start_command_record(f.path));
  ASSERT_NE(command_marker(), "");
  // Started with this master's marker but never recorded, as a spawn under way
  // when the master was killed; one of another master; one without any.
  const pid_t marked = start_group("sleep 30", command_marker());
  const pid_t other = start_group("sleep 30", std::string(COMMAND_MARKER_VARIABLE) + "=1.2");
  const pid_t plain = start_group("sleep 30");
  ASSERT_TRUE(marked > 0 && other > 0 && plain > 0);
  command_record read;
  ASSERT_TRUE(read_command_record(f.path, &read));
  EXPECT_TRUE(read.commands.empty());
  const std::vector<recorded_command> found = find_marked_commands(read);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].group, marked);
  for (pid_t p : {marked, other, plain}) {
    kill(-p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
}

TEST(CommandRecord, AMissingOrForeignFileIsNoRecordAndALinkIsNotWritten) {
  record_folder f;
  ASSERT_NE(f.dir, "");
  command_record read;
  EXPECT_TRUE(read_command_record(f.path, &read));
  EXPECT_EQ(read.master_pid, 0);
  std::ofstream(f.path) << "something else entirely, and longer than a slot\n";
  EXPECT_TRUE(read_command_record(f.path, &read));
  EXPECT_EQ(read.master_pid, 0);
  std::filesystem::create_symlink(f.path, f.dir + "/link");
  EXPECT_FALSE(start_command_record(f.dir + "/link"));
  EXPECT_FALSE(read_command_record(f.dir + "/link", &read));
}

TEST(CommandRecord, ALeaderThatStartedAtAnotherTimeIsSomeoneElse) {
  const pid_t p = start_group("sleep 30");
  ASSERT_GT(p, 0);
  recorded_command c = as_recorded(p);
  EXPECT_TRUE(is_still_running(c));
  c.started += 1;
  EXPECT_FALSE(is_still_running(c));
  kill(-p, SIGKILL);
  waitpid(p, nullptr, 0);
}

TEST(CommandRecord, AGroupWhoseLeaderIsGoneIsStillItAndIsEnded) {
  record_folder f;
  ASSERT_NE(f.dir, "");
  const std::string left = f.dir + "/left";
  // The leader leaves a process behind that only a forced end stops.
  const pid_t leader = start_group("sh -c 'trap \"\" TERM; exec sleep 60' & echo $! >" + left);
  ASSERT_GT(leader, 0);
  recorded_command c = as_recorded(leader);
  int status;
  ASSERT_EQ(waitpid(leader, &status, 0), leader);
  pid_t behind = 0;
  std::ifstream(left) >> behind;
  ASSERT_GT(behind, 0);
  ASSERT_EQ(kill(behind, 0), 0);

  EXPECT_TRUE(is_still_running(c));
  end_recorded_commands({c});
  EXPECT_FALSE(is_still_running(c));
  std::ifstream stat("/proc/" + std::to_string(behind) + "/stat");
  std::string id, name, state;
  EXPECT_TRUE(!(stat >> id >> name >> state) || state == "Z") << "left running";
}

}  // namespace
