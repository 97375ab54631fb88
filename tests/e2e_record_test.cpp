// End-to-end: the record of the commands' groups (taskvane.commands) ends what a
// killed master left and nothing else: not a copied folder's live run, not a
// process a forged record names, not another machine's; it is no job's file; a file
// of any size or format in its place costs nothing. And a command's own processes
// left in its group when it ends do not outlive it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/world.h"

namespace {

using e2e::contains;
using e2e::count_of;
using e2e::crlf;
using e2e::start_options;
using e2e::test_world;

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Field 22 of /proc/PID/stat, the start time a record names; 0 when there is none.
unsigned long long start_time_of(long pid) {
  const std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos)
    return 0;
  std::vector<std::string> fields;
  size_t at = name_end + 2;
  while (at < stat.size()) {
    size_t end = stat.find(' ', at);
    if (end == std::string::npos)
      end = stat.size();
    fields.push_back(stat.substr(at, end - at));
    at = end + 1;
  }
  return fields.size() > 19 ? std::stoull(fields[19]) : 0;
}

// The pid namespace this test and the master it starts are in, as a record names it.
std::string pid_space() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/ns/pid", error).string();
}

bool alive(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  return static_cast<bool>(stat >> id >> name >> state) && state != "Z";
}

// A record as its format has it: the header, padded to 1024 bytes, then the slots.
struct forged_record {
  long master = 0;
  unsigned long long started = 0;
  std::string machine = first_line("/proc/sys/kernel/hostname");
  std::string boot = first_line("/proc/sys/kernel/random/boot_id");
  std::string pids = pid_space();
  std::vector<long> groups;  // each with its leader's start time
};

std::string record_bytes(const forged_record& r) {
  std::string text = "taskvane commands 2\nmaster " + std::to_string(r.master) + " started " +
                     std::to_string(r.started) + "\nmachine " + r.machine + "\nboot " + r.boot +
                     "\npids " + r.pids + "\n";
  text.append(1023 - text.size(), ' ');
  text += "\n";
  for (long group : r.groups) {
    char slot[33];
    std::snprintf(slot, sizeof slot, "%11ld %19llu\n", group, start_time_of(group));
    text += slot;
  }
  return text;
}

// Starts SCRIPT in a session of its own, outside every run, with ENV before it;
// its pid (its group's id), or 0.
long start_outside(const test_world& w, const std::string& name, const std::string& env = "") {
  const std::string pid_file = w.root + "/" + name + ".pid";
  const std::string command = "env " + env + " setsid sh -c 'echo $$ >" + pid_file + ".tmp && mv " +
                              pid_file + ".tmp " + pid_file +
                              " && exec sleep 600' </dev/null >/dev/null 2>&1 &";
  // The test's one thread alone starts processes.
  if (std::system(command.c_str()) != 0)  // NOLINT(concurrency-mt-unsafe)
    return 0;
  for (int k = 0; k < 500 && !std::filesystem::exists(pid_file); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  long pid = 0;
  std::ifstream(pid_file) >> pid;
  return pid;
}

// The pid of a process that has ended.
long gone_pid(const test_world& w) {
  const std::string pid_file = w.root + "/gone.pid";
  const std::string command = "sh -c 'echo $$ >" + pid_file + "'";
  if (std::system(command.c_str()) != 0)  // NOLINT(concurrency-mt-unsafe)
    return 0;
  long pid = 0;
  std::ifstream(pid_file) >> pid;
  return pid;
}

std::string marker_of(long pid, unsigned long long started) {
  return "TASKVANE_MASTER=" + std::to_string(pid) + "." + std::to_string(started);
}

TEST(Record, ACopiedFolderEndsNothingOfTheRunItWasCopiedFrom) {
  E2E_POSIX_ONLY("a record of process groups");
  test_world a;
  a.add_host("node1");
  a.add_host("node2");
  e2e::stage_jobs(a, {"slow", "slow"}, "node1\nnode2\n");
  start_options slow;
  slow.env = {"TASKVANE_FIXTURE_SLEEP=4"};
  const e2e::started_binary first = a.start({"RUN"}, slow);
  // Both jobs' programs run.
  const auto programs_started = [&a] {
    int started = 0;
    for (const std::string& call : a.calls())
      started += call.rfind("rsh ", 0) == 0 ? 1 : 0;
    return started;
  };
  for (int k = 0; k < 2000 && programs_started() < 2; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(programs_started(), 2);

  test_world c;
  c.add_host("node3");
  std::filesystem::copy(
      a.work, c.work,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  const e2e::process_result transfer = c.run({"TRANSFER", "in1", "node3"});
  const e2e::process_result o = a.finish(first);

  EXPECT_EQ(transfer.out,
            crlf("Transferring file in1 to host node3... \nFile transfer complete \n"));
  EXPECT_EQ(transfer.exit_status, 1);
  EXPECT_EQ(o.exit_status, 1) << o.out;
  EXPECT_TRUE(contains(o.out, "Job with outfile out1 completed")) << o.out;
  EXPECT_TRUE(contains(o.out, "Job with outfile out2 completed")) << o.out;
  EXPECT_EQ(a.read_file("out2"), e2e::fixture_output("slow", "input 2\n"));
}

TEST(Record, AGroupIsEndedOnlyWhenItsMasterIsGoneHereAndItCarriesItsMarker) {
  E2E_POSIX_ONLY("a record of process groups");
  const char* elsewhere_line =
      "*** ERROR in main() - taskvane.commands was left by a master on another machine or "
      "boot; its commands are not ended \n";
  struct test_case {
    const char* what;
    const char* machine;  // nullptr: this one
    const char* boot;     // nullptr: this one
    const char* pids;     // nullptr: this one
    const char* line;     // the error line, "" for none, unless the marked one is ended
    bool master_gone;
    bool ended;
  };
  const test_case cases[] = {
      {"a master that is gone", nullptr, nullptr, nullptr, "", true, true},
      {"a master that still runs", nullptr, nullptr, nullptr, "", false, false},
      {"another machine", "elsewhere", nullptr, nullptr, elsewhere_line, true, false},
      {"another boot", nullptr, "00000000-0000-0000-0000-000000000000", nullptr, elsewhere_line,
       true, false},
      {"another pid namespace", nullptr, nullptr, "pid:[1]", elsewhere_line, true, false},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.what);
    test_world w;
    w.add_host("node1");
    w.write_file("f", "x\n");
    forged_record record;
    if (c.master_gone) {
      record.master = gone_pid(w);
      record.started = 1;
    } else {
      // This test's own process: it runs.
      std::ifstream("/proc/self/stat") >> record.master;
      record.started = start_time_of(record.master);
    }
    ASSERT_GT(record.master, 0);
    if (c.machine)
      record.machine = c.machine;
    if (c.boot)
      record.boot = c.boot;
    if (c.pids)
      record.pids = c.pids;
    // An unrelated process, and one that carries the recorded master's marker.
    const long unrelated = start_outside(w, "unrelated");
    const long marked = start_outside(w, "marked", marker_of(record.master, record.started));
    ASSERT_GT(unrelated, 0);
    ASSERT_GT(marked, 0);
    record.groups = {unrelated, marked};
    w.write_file("taskvane.commands", record_bytes(record));

    const e2e::process_result o = w.run({"TRANSFER", "f", "node1"});

    const std::string line =
        c.ended ? "*** ERROR in main() - ended 1 commands left by an earlier run (pid " +
                      std::to_string(record.master) + ") \n"
                : std::string(c.line);
    EXPECT_EQ(o.out,
              crlf("Transferring file f to host node1... \n" + line + "File transfer complete \n"));
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_TRUE(alive(unrelated));
    if (c.ended)
      EXPECT_TRUE(e2e::process_gone(static_cast<int>(marked)));
    else
      EXPECT_TRUE(alive(marked));
    e2e::kill_outright(static_cast<int>(unrelated));
    e2e::kill_outright(static_cast<int>(marked));
  }
}

TEST(Record, AFileOfAnotherFormatOrSizeIsIgnoredAndTakesNoTimeToRead) {
  E2E_POSIX_ONLY("a record of process groups");
  forged_record header;
  header.master = 1;
  const std::string valid = record_bytes(header);
  struct test_case {
    const char* what;
    std::string bytes;
    unsigned long long size;  // 0: as the bytes are; else made sparse to this
  };
  const test_case cases[] = {
      {"the format before", "taskvane          1           0\n", 0},
      {"a job's output", "HELLO\nupcase: done\n", 0},
      {"a valid header on a gibibyte", valid, 1ULL << 30},
      {"a valid header and more slots than a record of 4096 places has", valid, 1024 + 32 * 8193},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.what);
    test_world w;
    w.add_host("node1");
    w.write_file("f", "x\n");
    w.write_file("taskvane.commands", c.bytes);
    if (c.size)
      std::filesystem::resize_file(w.work + "/taskvane.commands", c.size);

    const e2e::process_result o = w.run({"TRANSFER", "f", "node1"});

    EXPECT_EQ(o.out, crlf("Transferring file f to host node1... \n"
                          "*** ERROR in main() - taskvane.commands is not a command record; it "
                          "is ignored \n"
                          "File transfer complete \n"));
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(w.host_file("node1", "f"), "x\n");
    // In its place the record of this master, with its copy's slot freed.
    const std::string now = w.read_file("taskvane.commands");
    EXPECT_EQ(now.size(), 1024u + 32u);
    EXPECT_EQ(now.rfind("taskvane commands 2\nmaster ", 0), 0u);
    EXPECT_EQ(now.substr(1024), "          0                   0\n");
  }
}

TEST(Record, TransferSendsNeitherTheRecordNorTheLockByAnyName) {
  E2E_POSIX_ONLY("links made with POSIX calls");
  struct test_case {
    const char* name;
    const char* link;  // "", "symbolic" or "hard"
    const char* target;
  };
  const test_case cases[] = {
      {"taskvane.commands", "", ""},
      {"taskvane.lock", "", ""},
      {"record-link", "symbolic", "taskvane.commands"},
      {"record-copy", "hard", "taskvane.commands"},
      {"lock-copy", "hard", "taskvane.lock"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_world w;
    w.add_host("node1");
    w.write_file("taskvane.commands", "");
    w.write_file("taskvane.lock", "");
    if (std::string(c.link) == "symbolic")
      std::filesystem::create_symlink(c.target, w.work + "/" + c.name);
    if (std::string(c.link) == "hard")
      std::filesystem::create_hard_link(w.work + "/" + c.target, w.work + "/" + c.name);

    const e2e::process_result o = w.run({"TRANSFER", c.name, "node1"});

    EXPECT_EQ(o.out, crlf("Transferring file " + std::string(c.name) + " to host node1... \n" +
                          "*** ERROR in transfer() - name " + c.name + " is not allowed \n"));
    EXPECT_EQ(o.exit_status, 255);
    EXPECT_TRUE(w.calls().empty());
  }
}

TEST(Record, AJobThatWouldWriteOrSendTheRecordIsNotRun) {
  E2E_POSIX_ONLY("links made with POSIX calls");
  struct test_case {
    const char* role;  // "Executable", "Input" or "Output"
    const char* name;
    const char* link;  // "", "symbolic" or "hard": how name leads to the record
    // The line's ending: an output with a second hard link is refused as such,
    // whatever file it shares.
    const char* ending = " is already used by this run. ";
  };
  const test_case cases[] = {
      {"Executable", "taskvane.commands", ""},
      {"Input", "taskvane.commands", ""},
      {"Output", "taskvane.commands", ""},
      {"Input", "rec-link", "symbolic"},
      {"Executable", "rec-copy", "hard"},
      {"Input", "rec-copy", "hard"},
      {"Output", "rec.out", "hard", " has more than one hard link. "},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(std::string(c.role) + " " + c.name);
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"upcase", "upcase"}, "h1\n");
    // As an earlier run left it.
    ASSERT_EQ(w.run({"TRANSFER", "in1", "h1"}).exit_status, 1);
    const std::string record = w.work + "/taskvane.commands";
    if (std::string(c.link) == "symbolic")
      std::filesystem::create_symlink("taskvane.commands", w.work + "/" + c.name);
    if (std::string(c.link) == "hard")
      std::filesystem::create_hard_link(record, w.work + "/" + c.name);
    const std::string role = c.role;
    w.write_file("joblist.txt", "std " + (role == "Executable" ? c.name : std::string("p1")) + " " +
                                    (role == "Input" ? c.name : std::string("in1")) + " " +
                                    (role == "Output" ? c.name : std::string("out1")) + "\n" +
                                    e2e::job_line("std", 2));

    const e2e::process_result o = w.run({"RUN"});

    const std::string status = w.read_file("status.txt");
    EXPECT_TRUE(contains(status, role + " file " + c.name + c.ending + "\r\n")) << status;
    EXPECT_TRUE(contains(status, "Job was not run\r\n"));
    EXPECT_TRUE(contains(o.out, "Job with outfile out2 completed")) << o.out;
    // Nothing but this master's header and free slots in it.
    const std::string now = w.read_file("taskvane.commands");
    EXPECT_EQ(now.rfind("taskvane commands 2\nmaster ", 0), 0u);
    EXPECT_FALSE(contains(now, "upcase")) << now;
  }
}

}  // namespace

namespace {

TEST(Record, WhatACommandLeavesInItsGroupDoesNotOutliveIt) {
  E2E_POSIX_ONLY("process groups");
  // A user's rsh that leaves a process of its own behind in its group: one that
  // ends when asked, and one that has to be forced after the grace.
  for (const char* leaves : {"( exec sleep 30 ) &", "( trap '' TERM; exec sleep 30 ) &"}) {
    SCOPED_TRACE(leaves);
    test_world w;
    w.add_host("node1");
    e2e::stage_jobs(w, {"upcase"}, "node1\n");
    const std::string bin = w.root + "/user-bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/rsh") << "#!/bin/sh\n"
                                << leaves << "\n"
                                << "echo $! >\"$TASKVANE_TEST_WORLD/left\"\n"
                                << "exec \"" << TASKVANE_TEST_SOURCE_DIR
                                << "/fakehosts/rsh\" \"$@\"\n";
    std::filesystem::permissions(bin + "/rsh", std::filesystem::perms::owner_all);
    start_options options;
    options.path_first = bin;

    const e2e::process_result o = w.run({"RUN"}, options);

    EXPECT_EQ(o.exit_status, 1) << o.out;
    EXPECT_EQ(w.read_file("out1"), e2e::fixture_output("upcase", "input 1\n"));
    long left = 0;
    std::ifstream(w.root + "/left") >> left;
    ASSERT_GT(left, 0);
    // Ended by the master as its command ended, within the grace.
    EXPECT_FALSE(alive(left));
    if (alive(left))
      e2e::kill_outright(static_cast<int>(left));
  }
}

}  // namespace
