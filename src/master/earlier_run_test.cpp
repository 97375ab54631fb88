/*
 * Checks how a run log is read back and used to decide which jobs need not run again, working on
 * real files in a scratch folder. Logs are built from the current header plus hand-written lines
 * and go through read_earlier_run first. The earlier_run it fills is then inspected directly, or
 * handed to matches_job_list or done_in_earlier_run, which rely on that read having succeeded.
 */
#include "master/earlier_run.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "master/run_log.h"
#include "support/scratch.h"

namespace {

// The destructor also runs when a failed ASSERT leaves the test early, so paths from file() hold
// only within the object's scope.
struct scratch_folder {
  std::string dir = scratch::make_folder("earlier-");
  ~scratch_folder() { std::filesystem::remove_all(dir); }
  std::string file(const std::string& name, const std::string& bytes) {
    std::string path = dir + "/" + name;
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the path is used. Binary mode keeps each LF as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

const std::string HEADER = run_log_header();

TEST(EarlierRun, ReadsTheLatestLineOfEachJobAndRefusesOtherFiles) {
  struct test_case {
    const char* label;
    std::string bytes;
    bool ok;
    bool cut;
    // Expected size of run.lines, which is the highest job number logged, not the count of lines.
    size_t jobs;
  };
  const std::string done = "1\tout1\tn1\t1.000\t2.000\t1\t0\tcompleted\t5\t1766400000123456789\n";
  // The two trailing tabs matter: they give the empty stamp fields that bring the line to ten.
  const std::string failed = "2\tout2\tn1\t1.000\t2.000\t1\t3\tfailed\t\t\n";
  const test_case cases[] = {
      {"two jobs", HEADER + done + failed, true, false, 2},
      {"header only", HEADER, true, false, 0},
      {"a cut last line is left out", HEADER + done + "2\tout2\tn1\t1.0", true, true, 1},
      {"the old header without the stamps",
       "job\toutfile\thost\tstart\tseconds\thosts_tried\tstatus\toutcome\n", false, false, 0},
      {"no log at all", "std p in out\n", false, false, 0},
      {"a line of another shape", HEADER + "1\tout1\tcompleted\n", false, false, 0},
      {"a job number of none", HEADER + "0\tout1\tn1\t\t\t0\t\tnot run\t\t\n", false, false, 0},
      {"an unknown outcome", HEADER + "1\tout1\tn1\t\t\t0\t\twon\t\t\n", false, false, 0},
      {"a stamp that is no number", HEADER + "1\tout1\tn1\t1.0\t1.0\t1\t0\tcompleted\tx\t1\n",
       false, false, 0},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.label);
    // read_earlier_run adds to the run without clearing it, so each case needs a fresh one.
    scratch_folder folder;
    earlier_run run;
    bool cut = false;
    std::string error;
    EXPECT_EQ(read_earlier_run(folder.file("run.tsv", c.bytes), &run, &cut, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find("is not a run log of this format"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(cut, c.cut);
    EXPECT_EQ(run.lines.size(), c.jobs);
  }

  scratch_folder folder;
  earlier_run run;
  bool cut = false;
  std::string error;
  EXPECT_FALSE(read_earlier_run(folder.dir + "/missing.tsv", &run, &cut, &error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;

  // A job logged twice: the later line counts.
  const std::string again = "1\tout1\tn2\t3.000\t1.000\t2\t3\tfailed\t\t\n";
  ASSERT_TRUE(
      read_earlier_run(folder.file("twice.tsv", HEADER + done + again), &run, &cut, &error));
  EXPECT_EQ(run.lines[0], again);
  // The later line's default stamp replaces the 5 bytes noted by the first line.
  EXPECT_EQ(run.completed[0].bytes, -1);
}

TEST(EarlierRun, BelongsToTheJobListWhoseValidJobsHaveItsOutputs) {
  scratch_folder folder;
  earlier_run run;
  bool cut = false;
  std::string error;
  // Job 2 was never logged (the run was killed before it ended).
  ASSERT_TRUE(
      read_earlier_run(folder.file("run.tsv", HEADER + "1\tout1\tn1\t\t\t0\t\tnot run\t\t\n" +
                                                  "3\tout3\tn1\t\t\t0\t\tnot run\t\t\n"),
                       &run, &cut, &error));
  struct test_case {
    std::vector<std::string> outputs;
    bool ok;
  };
  // Job 3's line makes run.lines three long with "" for job 2, so "x" there is not compared. With
  // two outputs, index 2 is past the end and is refused.
  const test_case cases[] = {
      {{"out1", "out2", "out3"}, true},
      {{"out1", "x", "out3", "out4"}, true},
      {{"out1", "out3"}, false},          // job 3 is missing
      {{"out1", "out2", "out9"}, false},  // job 3 has another output
  };
  for (const test_case& c : cases) {
    std::string why;
    EXPECT_EQ(matches_job_list(run, "run.tsv", c.outputs, &why), c.ok) << c.outputs.size();
    if (!c.ok) {
      EXPECT_NE(why.find("was made from another job list"), std::string::npos) << why;
    }
  }
}

TEST(EarlierRun, AJobIsDoneOnlyWhileItsOutputIsAsItWasFetched) {
  scratch_folder folder;
  const std::string out = folder.file("out1", "hello");
  file_stamp stamp;
  ASSERT_TRUE(stamp_of(out, &stamp));
  // The path is logged raw but compared with shown(out), so the match needs a path that shown()
  // leaves unchanged.
  const std::string line = "1\t" + out + "\tn1\t1.0\t1.0\t1\t0\tcompleted\t" +
                           std::to_string(stamp.bytes) + "\t" + std::to_string(stamp.written_ns) +
                           "\n";
  earlier_run run;
  bool cut = false;
  std::string error;
  ASSERT_TRUE(read_earlier_run(folder.file("run.tsv", HEADER + line), &run, &cut, &error));
  EXPECT_TRUE(done_in_earlier_run(run, 1, out));
  // Only job 1 is logged, so index 1 is out of range.
  EXPECT_FALSE(done_in_earlier_run(run, 2, out));
  EXPECT_FALSE(done_in_earlier_run(run, 1, out + "x"));

  // Written again since, with the same size: its time differs.
  std::filesystem::last_write_time(out,
                                   std::filesystem::last_write_time(out) + std::chrono::seconds(1));
  // The run is not read again; the file's stamp is taken anew at each call.
  EXPECT_FALSE(done_in_earlier_run(run, 1, out));
  std::filesystem::remove(out);
  EXPECT_FALSE(done_in_earlier_run(run, 1, out));
}

}  // namespace
