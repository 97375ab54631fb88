// The record of the commands' groups: written, cleared and read back, and which
// recorded groups count as still running.
#include "platform/command_record.h"

#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"

// Spawns real shells, each leading a process group of its own, and hands their pids to the
// functions that write, read, judge and end recorded commands. For the reader alone, header and
// slot build a file's bytes by hand, so a case can differ from a good record in one detail. The
// order of calls matters throughout: a process's start time has to be taken before waitpid removes
// it, and waitid with WNOWAIT holds a process in the ended but unwaited state. Groups that outlive
// a check are killed at the end of their test.
extern char** environ;

namespace {

// Starts "sh -c SCRIPT" as the leader of a group of its own, with ENTRY added to
// its environment when given.
pid_t start_group(const std::string& script, const std::string& entry = "") {
  posix_spawnattr_t attr;
  // With group 0 the child leads a new group whose id is its own pid, so the pid returned here
  // also names the group for the record and for kill(-pid).
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  std::vector<char*> environment;
  // Only the pointers are gathered; the strings stay owned by environ and by ENTRY, which outlive
  // the spawn call. The list has to end in a null pointer.
  for (char** e = environ; *e != nullptr; ++e)
    environment.push_back(*e);
  if (!entry.empty())
    environment.push_back(const_cast<char*>(entry.c_str()));
  environment.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number and may leave pid unspecified on failure, so it is set
  // back to -1 for the callers' "greater than 0" checks.
  if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, const_cast<char* const*>(argv),
                  environment.data()) != 0)
    pid = -1;
  posix_spawnattr_destroy(&attr);
  return pid;
}

// PID must not have been waited for yet: an ended process keeps its start time only until then. A
// failed lookup fails the test but still returns, with a start time of 0.
recorded_command as_recorded(pid_t pid) {
  recorded_command c;
  c.group = pid;
  EXPECT_TRUE(process_start_time(pid, &c.started));
  return c;
}

// The path is built from dir, so dir has to stay declared first. Tests check that dir is not empty
// before they use either.
struct record_folder {
  std::string dir = scratch::make_folder("command-record-");
  std::string path = dir + "/taskvane.commands";
  ~record_folder() { std::filesystem::remove_all(dir); }
};

// The negative pid signals the whole group, which also works once the leader has been waited for,
// as long as a member is left; waitpid then fails at once and is ignored. P must be positive,
// since 0 would signal the test's own group.
void end_group(pid_t p) {
  kill(-p, SIGKILL);
  waitpid(p, nullptr, 0);
}

// The header as the record's format has it, padded to its 1024 bytes.
std::string header(long master, unsigned long long started, const std::string& machine,
                   const std::string& boot, const std::string& pids = this_pid_space()) {
  // The names go in as given, with no %XX escaping, so a caller passes them in the form the header
  // uses.
  std::string text = "taskvane commands 2\nmaster " + std::to_string(master) + " started " +
                     std::to_string(started) + "\nmachine " + machine + "\nboot " + boot +
                     "\npids " + pids + "\n";
  // Fills up to 1023 bytes, and the line break makes 1024. A text already longer than 1023 would
  // make the unsigned subtraction wrap round.
  text.append(1023 - text.size(), ' ');
  return text + "\n";
}

std::string header_here(long master, unsigned long long started) {
  return header(master, started, this_machine(), this_boot());
}

// 11 digits, a space, 19 digits and a line break make the 32 bytes of a slot; the 33rd is
// snprintf's closing NUL. Group 4243 is thus preceded by seven spaces. A number wider than its
// column would push the line break out.
std::string slot(long group, unsigned long long started) {
  char text[33];
  snprintf(text, sizeof text, "%11ld %19llu\n", group, started);
  return text;
}

// Has to match the entry commands_left_by looks for: pid 4242 started at 77 gives
// "TASKVANE_MASTER=4242.77".
std::string marker_for(long pid, unsigned long long started) {
  return std::string(COMMAND_MARKER_VARIABLE) + "=" + std::to_string(pid) + "." +
         std::to_string(started);
}

// A pid that no process has now.
long gone_pid() {
  // The wait is what frees the pid; until then the ended process would still hold it.
  const pid_t p = start_group("exit 0");
  waitpid(p, nullptr, 0);
  return p;
}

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
  ASSERT_EQ(read_command_record(f.path, &read), record_read::RECORD);
  EXPECT_EQ(read.master_pid, getpid());
  EXPECT_EQ(read.machine, this_machine());
  EXPECT_EQ(read.boot, this_boot());
  EXPECT_EQ(read.pids, this_pid_space());
  EXPECT_TRUE(master_still_runs(read));
  // Stops the test here on a wrong count, as the indexing below would run past the end.
  ASSERT_EQ(read.commands.size(), 2u);
  EXPECT_EQ(read.commands[0].group, a);
  EXPECT_EQ(read.commands[0].started, as_recorded(a).started);
  EXPECT_EQ(read.commands[1].group, b);

  // Leaves a hole before b's slot. The reader has to pass over it, which makes b the first command
  // read.
  record_command_end(slot_a);
  ASSERT_EQ(read_command_record(f.path, &read), record_read::RECORD);
  ASSERT_EQ(read.commands.size(), 1u);
  EXPECT_EQ(read.commands[0].group, b);
  // The freed slot is the next one used: the file does not grow.
  const auto size = std::filesystem::file_size(f.path);
  EXPECT_EQ(record_command_start(a), slot_a);
  EXPECT_EQ(std::filesystem::file_size(f.path), size);
  ASSERT_EQ(read_command_record(f.path, &read), record_read::RECORD);
  EXPECT_EQ(read.commands.size(), 2u);

  // Killing the groups does not clear their slots, so both are still filled when the record is
  // begun again.
  for (pid_t p : {a, b})
    end_group(p);
  // Begun anew, the record holds nothing of before.
  ASSERT_TRUE(start_command_record(f.path));
  ASSERT_EQ(read_command_record(f.path, &read), record_read::RECORD);
  EXPECT_EQ(read.master_pid, getpid());
  EXPECT_TRUE(read.commands.empty());
}

TEST(CommandRecord, OnlyGroupsThatCarryTheMastersMarkerAreLeftByIt) {
  record_folder f;
  ASSERT_NE(f.dir, "");
  // A record of a master that is gone, naming groups of this test, as a copied or
  // forged record would name someone else's.
  const long master = gone_pid();
  // An arbitrary value: the master is gone, so it only has to agree between the record and the
  // marker.
  const unsigned long long master_started = 12345;
  const std::string marker = marker_for(master, master_started);
  // Recorded and marked; recorded and not marked; marked but never recorded, as a
  // spawn under way when the master was killed; marked by another master; a
  // recorded one whose leader is gone, what it left carrying the marker; the same
  // with what it left cleared of its environment.
  const pid_t recorded = start_group("sleep 30", marker);
  const pid_t unmarked = start_group("sleep 30");
  const pid_t unrecorded = start_group("sleep 30", marker);
  // The right pid with a start time one higher, 12346 for 12345: the marker has to match in both
  // parts.
  const pid_t other = start_group("sleep 30", marker_for(master, master_started + 1));
  // The shell puts sleep in the background and exits; without job control sleep stays in the
  // shell's group and keeps that group alive.
  const pid_t leaderless = start_group("sleep 30 & echo $! >" + f.dir + "/a", marker);
  const pid_t cleared = start_group("env -i sleep 30 & echo $! >" + f.dir + "/b", marker);
  for (pid_t p : {recorded, unmarked, unrecorded, other, leaderless, cleared})
    ASSERT_GT(p, 0);
  command_record record;
  record.master_pid = static_cast<int>(master);
  record.master_started = master_started;
  // The start times are taken before the two short-lived leaders are waited for below. The groups
  // left out, unrecorded and other, can be found by their environment alone.
  record.commands = {as_recorded(recorded), as_recorded(unmarked), as_recorded(leaderless),
                     as_recorded(cleared)};
  for (pid_t p : {leaderless, cleared})
    waitpid(p, nullptr, 0);
  EXPECT_FALSE(master_still_runs(record));

  std::vector<long> left;
  for (const recorded_command& c : commands_left_by(record))
    left.push_back(c.group);
  // Both lists are sorted because the order of the result is not promised, nor do pids have to
  // rise from one spawn to the next.
  std::sort(left.begin(), left.end());
  // unmarked and cleared are recorded and alive but show no marker, and other shows a different
  // master's, so none of the three may be ended.
  std::vector<long> expected = {recorded, unrecorded, leaderless};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  for (pid_t p : {recorded, unmarked, unrecorded, other, leaderless, cleared})
    end_group(p);
}

TEST(CommandRecord, AMasterRunsOnlyWithItsPidAndStartTime) {
  // Machine, boot and pid space stay empty; the pid and start time alone have to decide here.
  command_record record;
  record.master_pid = static_cast<int>(getpid());
  ASSERT_TRUE(process_start_time(getpid(), &record.master_started));
  EXPECT_TRUE(master_still_runs(record));
  record.master_started += 1;
  EXPECT_FALSE(master_still_runs(record));
  // Ended and not yet waited for: gone.
  const pid_t ended = start_group("exit 0");
  ASSERT_GT(ended, 0);
  record.master_pid = static_cast<int>(ended);
  ASSERT_TRUE(process_start_time(ended, &record.master_started));
  siginfo_t info;
  // Waits until the process has ended but leaves it unwaited for, so the next check meets a zombie
  // and not a shell still running.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(master_still_runs(record));
  waitpid(ended, nullptr, 0);
  EXPECT_FALSE(master_still_runs(record));
}

TEST(CommandRecord, OnlyAFileOfTheFormatIsARecord) {
  const std::string here = header_here(4242, 77);
  struct test_case {
    const char* what;
    std::string bytes;
    record_read read;
    size_t commands;
  };
  // The pids are made up, since reading judges the format only. That is why a record of another
  // machine is still a RECORD: comparing the names is left to whoever uses it. Several bad cases
  // keep the right length, such as "4243 99" with 24 spaces and a line break, 32 bytes in all, so
  // that the layout has to be checked too.
  const test_case cases[] = {
      {"empty", "", record_read::NONE, 0},
      {"a header alone", here, record_read::RECORD, 0},
      {"two slots, one free", here + slot(4243, 99) + slot(0, 0), record_read::RECORD, 1},
      {"a slot cut short at the end", here + slot(4243, 99) + "       12", record_read::RECORD, 1},
      {"another machine", header(4242, 77, "elsewhere", this_boot()) + slot(4243, 99),
       record_read::RECORD, 1},
      {"no pid space", header(4242, 77, this_machine(), this_boot(), ""), record_read::NOT_A_RECORD,
       0},
      {"the format before", "taskvane       4242          77\n" + slot(4243, 99),
       record_read::NOT_A_RECORD, 0},
      {"a header cut short", here.substr(0, 200), record_read::NOT_A_RECORD, 0},
      {"its padding changed", here.substr(0, 1000) + "x" + here.substr(1001),
       record_read::NOT_A_RECORD, 0},
      {"master 0", header_here(0, 77), record_read::NOT_A_RECORD, 0},
      {"a slot of another layout", here + "4243 99" + std::string(24, ' ') + "\n",
       record_read::NOT_A_RECORD, 0},
      {"a slot naming group 1", here + slot(1, 99), record_read::NOT_A_RECORD, 0},
      {"a slot of text", here + std::string(31, 'x') + "\n", record_read::NOT_A_RECORD, 0},
      {"NUL bytes", here + std::string(32, '\0'), record_read::NOT_A_RECORD, 0},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.what);
    record_folder f;
    ASSERT_NE(f.dir, "");
    // The stream is a temporary, closed and flushed at the end of the statement, before the file
    // is read.
    std::ofstream(f.path, std::ios::binary) << c.bytes;
    command_record read;
    EXPECT_EQ(read_command_record(f.path, &read), c.read);
    EXPECT_EQ(read.commands.size(), c.commands);
    // Anything refused must leave the record empty, with no fields from a header that was partly
    // good.
    EXPECT_EQ(read.master_pid, c.read == record_read::RECORD ? 4242 : 0);
  }
}

TEST(CommandRecord, AFileLargerThanARecordCanBeIsNotRead) {
  record_folder f;
  ASSERT_NE(f.dir, "");
  // As many slots as a master of the most places could fill: still a record.
  std::string bytes = header_here(4242, 77);
  // 1024 bytes of header and 8192 slots of 32 make 263168, which the loop meets exactly; one more
  // slot is over the limit.
  while (bytes.size() < RECORD_MOST_BYTES)
    bytes += slot(0, 0);
  ASSERT_EQ(bytes.size(), RECORD_MOST_BYTES);
  std::ofstream(f.path, std::ios::binary) << bytes;
  command_record read;
  EXPECT_EQ(read_command_record(f.path, &read), record_read::RECORD);
  std::ofstream(f.path, std::ios::binary) << bytes + slot(0, 0);
  EXPECT_EQ(read_command_record(f.path, &read), record_read::NOT_A_RECORD);
  // A gibibyte, sparse: its size says enough.
  std::filesystem::resize_file(f.path, std::uintmax_t{1} << 30);
  EXPECT_EQ(read_command_record(f.path, &read), record_read::NOT_A_RECORD);
  EXPECT_EQ(read.master_pid, 0);
}

TEST(CommandRecord, AMissingFileIsNoRecordAndALinkOrAFifoIsNotWritten) {
  record_folder f;
  ASSERT_NE(f.dir, "");
  command_record read;
  EXPECT_EQ(read_command_record(f.path, &read), record_read::NONE);
  EXPECT_EQ(read.master_pid, 0);
  std::filesystem::create_directory(f.dir + "/dir");
  EXPECT_EQ(read_command_record(f.dir + "/dir", &read), record_read::NOT_A_RECORD);
  ASSERT_EQ(mkfifo((f.dir + "/fifo").c_str(), 0644), 0);
  // Opening a fifo that has no writer would normally block, so this also shows that the reader
  // does not hang on one.
  EXPECT_EQ(read_command_record(f.dir + "/fifo", &read), record_read::NOT_A_RECORD);
  EXPECT_FALSE(start_command_record(f.dir + "/fifo"));
  std::ofstream(f.path) << "something else entirely\n";
  std::filesystem::create_symlink(f.path, f.dir + "/link");
  EXPECT_FALSE(start_command_record(f.dir + "/link"));
  // The link leads to a readable file of another format. Had it been followed, the answer would be
  // NOT_A_RECORD.
  EXPECT_EQ(read_command_record(f.dir + "/link", &read), record_read::UNREADABLE);
  // The target's text is unchanged, so the refused start did not empty the file through the link.
  std::ifstream in(f.path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "something else entirely\n");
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
  // The leader writes the pid file before it exits, so after this wait the file can be read.
  ASSERT_EQ(waitpid(leader, &status, 0), leader);
  pid_t behind = 0;
  std::ifstream(left) >> behind;
  ASSERT_GT(behind, 0);
  // Signal 0 is not delivered; it only checks that the process exists.
  ASSERT_EQ(kill(behind, 0), 0);

  EXPECT_TRUE(is_still_running(c));
  end_recorded_commands({c});
  EXPECT_FALSE(is_still_running(c));
  // The process is no child of the test and cannot be waited for here. It may remain a zombie
  // until its new parent collects it, so either a missing stat file or state Z, the third field,
  // counts as ended.
  std::ifstream stat("/proc/" + std::to_string(behind) + "/stat");
  std::string id, name, state;
  EXPECT_TRUE(!(stat >> id >> name >> state) || state == "Z") << "left running";
}

// An ended process that nobody has waited for yet is no live one: a killed
// master's commands end as zombies of nobody's. Its group lives on in a process
// left behind.
TEST(CommandRecord, AZombieIsNoLiveProcessOfItsGroup) {
  record_folder f;
  ASSERT_NE(f.dir, "");
  struct zombie_case {
    const char* what;
    std::string script;
    bool group_lives;
  };
  const zombie_case cases[] = {
      {"alone", "exit 0", false},
      {"with a process left behind", "sleep 60 & echo $! >" + f.dir + "/left", true},
  };
  for (const zombie_case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t leader = start_group(c.script);
    ASSERT_GT(leader, 0);
    unsigned long long started = 0;
    ASSERT_TRUE(process_start_time(leader, &started));
    // Ended, and left unwaited for.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOWAIT), 0);
    const recorded_command command{leader, started};
    // The leader is a zombie with the recorded pid and start time in both cases, so the match
    // alone must not count as running; only the sleep left in the group makes the second case
    // true.
    EXPECT_EQ(is_still_running(command), c.group_lives);
    EXPECT_EQ(group_has_live_process(leader), c.group_lives);
    // Kills what the script left behind and collects the zombie, which frees its pid.
    end_group(leader);
  }
}

}  // namespace
