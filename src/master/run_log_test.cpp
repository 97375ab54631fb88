#include "master/run_log.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "master/earlier_run.h"
#include "platform/replacement_files.h"
#include "support/scratch.h"

namespace {

TEST(RunLog, LinesForEveryOutcome) {
  EXPECT_EQ(
      run_log_header(),
      "job\toutfile\thost\tstart\tseconds\thosts_tried\tstatus\toutcome\tout_bytes\tout_mtime\n");

  job_entry never;
  never.output_name = "c.out";
  EXPECT_EQ(run_log_line(3, never), "3\tc.out\t\t\t\t0\t\tnot run\t\t\n");

  job_entry done;
  done.output_name = "a.out";
  done.last_host = "node2";
  done.first_command_at = 1766400000.1234;
  done.ended_at = 1766400002.5;
  done.hosts_tried = 2;
  done.has_result = true;
  done.last_result = 0;
  done.outcome = job_outcome::COMPLETED;
  done.output_stamp.bytes = 42;
  done.output_stamp.written_ns = 1766400002499999999;
  EXPECT_EQ(run_log_line(1, done),
            "1\ta.out\tnode2\t1766400000.123\t2.377\t2\t0\tcompleted\t42\t1766400002499999999\n");

  job_entry limited = done;
  limited.last_result = 143;
  limited.outcome = job_outcome::TIMED_OUT;
  EXPECT_EQ(run_log_line(2, limited),
            "2\ta.out\tnode2\t1766400000.123\t2.377\t2\t143\ttimed out\t\t\n");

  job_entry failed = done;
  failed.last_result = 3;
  failed.outcome = job_outcome::FAILED;
  EXPECT_EQ(run_log_line(4, failed), "4\ta.out\tnode2\t1766400000.123\t2.377\t2\t3\tfailed\t\t\n");
}

TEST(RunLog, NamesAreEscapedAsOnTheConsole) {
  job_entry job;
  job.output_name = "o\xe2\x80\xaeut";  // a right-to-left override
  // Split in two because the 2 is a hex digit and would otherwise be read as part of the \x9b
  // escape.
  job.last_host =
      "n\xc2\x9b"
      "2J";
  EXPECT_EQ(run_log_line(1, job), "1\to\\xe2\\x80\\xaeut\tn\\xc2\\x9b2J\t\t\t0\t\tnot run\t\t\n");
}

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ResumedLog : ::testing::Test {
  std::string dir, path;
  void SetUp() override {
    dir = scratch::make_folder("runlog-");
    ASSERT_NE(dir, "");
    path = dir + "/run.tsv";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The latest line of each job that a resume reads from the file as it stands.
  std::vector<std::string> read_back(bool* cut) {
    earlier_run earlier;
    std::string error;
    EXPECT_TRUE(read_earlier_run(path, &earlier, cut, &error)) << error;
    return earlier.lines;
  }
};

TEST_F(ResumedLog, LinesAreAppendedWhileItRunsAndCompactedAtItsEnds) {
  const std::string old1 = "1\ta\th1\t1.000\t1.000\t1\t0\tcompleted\t2\t3\n";
  const std::string old2 = "2\tb\th1\t1.000\t1.000\t1\t3\tfailed\t\t\n";
  // Job 2 has two lines from earlier runs, the later one cut by a crash.
  std::ofstream(path, std::ios::binary)
      << run_log_header() << old1 << old2 << "2\tb\th1\t1.000\t1.000\t1\t0\tcomp";
  bool cut = false;
  std::vector<std::string> lines = read_back(&cut);
  EXPECT_TRUE(cut);
  EXPECT_EQ(lines, (std::vector<std::string>{old1, old2}));

  run_log log;
  ASSERT_TRUE(resume_run_log(&log, path, lines));
  EXPECT_EQ(text_of(path), run_log_header() + old1 + old2);  // compacted at the start

  auto tables = std::make_unique<run_tables>();
  job_entry job;
  job.output_name = "b";
  append_job(*tables, job);
  append_job(*tables, job);
  tables->jobs[1].outcome = job_outcome::COMPLETED;
  tables->log = &log;
  log_job(*tables, 1);
  const std::string new2 = run_log_line(2, tables->jobs[1]);
  // Appended, not rewritten: a crash now leaves both lines, the newer last.
  EXPECT_EQ(text_of(path), run_log_header() + old1 + old2 + new2);
  EXPECT_EQ(read_back(&cut), (std::vector<std::string>{old1, new2}));

  // The end's compaction, step by step: a new file beside the log, which takes
  // its name once durable. Killed before the rename, the log stands as appended.
  std::ofstream(path + ".new99999", std::ios::binary) << run_log_header() << old1 << new2;
  EXPECT_EQ(read_back(&cut), (std::vector<std::string>{old1, new2}));
  std::filesystem::remove(path + ".new99999");

  ASSERT_TRUE(close_run_log(&log));
  EXPECT_EQ(text_of(path), run_log_header() + old1 + new2);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

// A master killed at any moment, or a power loss, keeps every line recorded: each
// is synced on its own as it is written.
TEST_F(ResumedLog, EveryLineIsSyncedAsItIsWritten) {
  sync_counts syncs;
  run_log log;
  log.syncs = &syncs;
  ASSERT_TRUE(create_run_log(&log, path));
  EXPECT_EQ(syncs_of(syncs, path), 1);  // the header

  auto tables = std::make_unique<run_tables>();
  for (const char* name : {"a", "b", "c"}) {
    job_entry job;
    job.output_name = name;
    append_job(*tables, job);
  }
  tables->log = &log;
  for (int index = 0; index < 3; ++index) {
    log_job(*tables, index);
    EXPECT_EQ(syncs_of(syncs, path), 2 + index) << "job " << index + 1;
  }
  ASSERT_TRUE(close_run_log(&log));
  EXPECT_EQ(syncs_of(syncs, path), 4);  // nothing to compact
  EXPECT_EQ(syncs_of(syncs, dir), 0);
}

// Each compaction of a resumed log is synced before it takes the log's name, and
// the folder after, so that the rename is kept too.
TEST_F(ResumedLog, EachCompactionAndItsRenameAreSynced) {
  const std::string old1 = "1\ta\th1\t1.000\t1.000\t1\t0\tcompleted\t2\t3\n";
  std::ofstream(path, std::ios::binary) << run_log_header() << old1;
  sync_counts syncs;
  run_log log;
  log.syncs = &syncs;
  ASSERT_TRUE(resume_run_log(&log, path, {old1, ""}));
  EXPECT_EQ(syncs_of(syncs, path), 1);
  EXPECT_EQ(syncs_of(syncs, dir), 1);

  auto tables = std::make_unique<run_tables>();
  job_entry job;
  job.output_name = "b";
  append_job(*tables, job);
  append_job(*tables, job);
  tables->log = &log;
  log_job(*tables, 1);
  EXPECT_EQ(syncs_of(syncs, path), 2);

  ASSERT_TRUE(close_run_log(&log));
  EXPECT_EQ(syncs_of(syncs, path), 1);  // the file of the end's compaction
  EXPECT_EQ(syncs_of(syncs, dir), 2);
  EXPECT_EQ(text_of(path), run_log_header() + old1 + run_log_line(2, tables->jobs[1]));
}

// Four jobs, the second completed.
std::unique_ptr<run_tables> four_jobs(run_log* log) {
  auto tables = std::make_unique<run_tables>();
  for (const char* name : {"a", "b", "c", "d"}) {
    job_entry job;
    job.output_name = name;
    append_job(*tables, job);
  }
  tables->jobs[1].outcome = job_outcome::COMPLETED;
  tables->log = log;
  return tables;
}

std::string lines_of_jobs(const run_tables& tables, const std::vector<int>& numbers) {
  std::string text;
  for (int number : numbers)
    text += run_log_line(number, tables.jobs[number - 1]);
  return text;
}

// The lines a run's end writes for the jobs that never ran go out together: a
// stop of a million jobs takes one write and one sync, not a million of each.
TEST_F(ResumedLog, TheEndsLinesGoInOneSyncedWrite) {
  sync_counts syncs;
  run_log log;
  log.syncs = &syncs;
  ASSERT_TRUE(create_run_log(&log, path));
  auto tables = four_jobs(&log);
  log_job(*tables, 1);
  EXPECT_EQ(syncs_of(syncs, path), 2);

  log_remaining_jobs(*tables);
  EXPECT_EQ(syncs_of(syncs, path), 3);
  EXPECT_EQ(text_of(path), run_log_header() + lines_of_jobs(*tables, {2, 1, 3, 4}));
  log_remaining_jobs(*tables);  // every job has its line: nothing more
  ASSERT_TRUE(close_run_log(&log));
  EXPECT_EQ(syncs_of(syncs, path), 3);
  EXPECT_EQ(text_of(path), run_log_header() + lines_of_jobs(*tables, {2, 1, 3, 4}));
}

// A resumed log is compacted at the end anyway: the end's lines go only there.
TEST_F(ResumedLog, TheEndsLinesOfAResumedLogGoInItsCompaction) {
  const std::string old1 = "1\ta\th1\t1.000\t1.000\t1\t3\tfailed\t\t\n";
  std::ofstream(path, std::ios::binary) << run_log_header() << old1;
  sync_counts syncs;
  run_log log;
  log.syncs = &syncs;
  ASSERT_TRUE(resume_run_log(&log, path, {old1}));
  auto tables = four_jobs(&log);
  log_job(*tables, 1);
  EXPECT_EQ(syncs_of(syncs, path), 2);

  log_remaining_jobs(*tables);
  EXPECT_EQ(syncs_of(syncs, path), 2);
  EXPECT_EQ(text_of(path), run_log_header() + old1 + lines_of_jobs(*tables, {2}));
  ASSERT_TRUE(close_run_log(&log));
  EXPECT_EQ(syncs_of(syncs, path), 1);  // the compaction's new file
  EXPECT_EQ(syncs_of(syncs, dir), 2);
  EXPECT_EQ(text_of(path), run_log_header() + lines_of_jobs(*tables, {1, 2, 3, 4}));
}

// A compaction that cannot be made leaves the log as appended, and the lines it
// was to write go after the others, where a resume reads them as the latest.
TEST_F(ResumedLog, LinesHeldForACompactionThatFailsAreAppended) {
  const std::string old1 = "1\ta\th1\t1.000\t1.000\t1\t3\tfailed\t\t\n";
  std::ofstream(path, std::ios::binary) << run_log_header() << old1;
  run_log log;
  ASSERT_TRUE(resume_run_log(&log, path, {old1}));
  auto tables = four_jobs(&log);
  log_job(*tables, 1);
  log_remaining_jobs(*tables);
  // A folder where the compaction's new file would go.
  ASSERT_TRUE(std::filesystem::create_directory(replacement_name(path)));

  EXPECT_FALSE(close_run_log(&log));
  EXPECT_EQ(text_of(path), run_log_header() + old1 + lines_of_jobs(*tables, {2, 1, 3, 4}));
  bool cut = true;
  std::vector<std::string> latest = read_back(&cut);
  EXPECT_FALSE(cut);
  ASSERT_EQ(latest.size(), 4u);
  EXPECT_EQ(latest[0], lines_of_jobs(*tables, {1}));
}

}  // namespace
