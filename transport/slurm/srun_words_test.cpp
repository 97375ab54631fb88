/*
 * Checks how mixed standard error is split and which line becomes the reason when no status came
 * back. The first test sends each text through take_stderr and finish_stderr by way of feed, in
 * pieces of three sizes, and expects the same split each time; the second gives srun_reason
 * finished lists of lines and keeps no state between cases.
 */
#include "slurm/srun_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct split {
  std::string passed;
  std::vector<std::string> srun_lines;
};

// CHUNK must be above 0, or the loop makes no headway; substr cuts the last piece short. An empty
// TEXT reaches only finish_stderr.
split feed(const std::string& text, size_t chunk) {
  srun_stderr err;
  split s;
  for (size_t i = 0; i < text.size(); i += chunk) {
    const std::string piece = text.substr(i, chunk);
    take_stderr(&err, piece.data(), piece.size(), &s.passed);
  }
  finish_stderr(&err, &s.passed);
  // Copied only after finish_stderr, which may add a last line: "srun: Job step aborted" without a
  // break is still held until then.
  s.srun_lines = err.srun_lines;
  return s;
}

TEST(SrunWordsTest, PassesTheCommandsLinesAndHoldsSruns) {
  struct {
    std::string text;
    std::string passed;
    std::vector<std::string> srun_lines;
  } cases[] = {
      {"to stderr\nsrun: error: node2: task 0: Exited with exit code 7\n",
       "to stderr\n",
       {"srun: error: node2: task 0: Exited with exit code 7"}},
      {"no final newline", "no final newline", {}},
      {"srun: Job step aborted", "", {"srun: Job step aborted"}},
      // Begins like srun's, is the command's.
      {"sru\nsrunx\n", "sru\nsrunx\n", {}},
      {"slurmstepd: error: *** STEP 1.2 ON node1 CANCELLED ***\nmine\n",
       "mine\n",
       {"slurmstepd: error: *** STEP 1.2 ON node1 CANCELLED ***"}},
      {"slurmstepd-node3: error: *** STEP 1.14 ON node3 CANCELLED AT 2027-01-04T16:37:06 ***\n",
       "",
       {"slurmstepd-node3: error: *** STEP 1.14 ON node3 CANCELLED AT 2027-01-04T16:37:06 ***"}},
      {"slurmstepd-x y: no\nslurmstepd-:\nslurmstepd\n",
       "slurmstepd-x y: no\nslurmstepd-:\nslurmstepd\n",
       {}},
      {"a line\nsrun: x\nb", "a line\nb", {"srun: x"}},
      {std::string("bin\0ary\r\n", 9), std::string("bin\0ary\r\n", 9), {}},
  };
  for (const auto& c : cases) {
    // Pieces of 1 have each beginning of a line judged by itself, 3 splits "srun: Job step
    // aborted" after "sru", inside the prefix, and 4096 is longer than any case, so each text
    // comes whole.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}}) {
      const split s = feed(c.text, chunk);
      EXPECT_EQ(s.passed, c.passed) << c.text << " in pieces of " << chunk;
      EXPECT_EQ(s.srun_lines, c.srun_lines) << c.text << " in pieces of " << chunk;
    }
  }
}

// What srun wrote on the bed for each way a step ends without the command's status.
TEST(SrunWordsTest, TheReasonIsSrunsOwnErrorLine) {
  // The status matters only in the last case, where there are no lines; with 233 or 137 the lines
  // alone decide. In the second case the first line wins over both a later error and the last
  // line.
  struct {
    std::vector<std::string> lines;
    int status;
    std::string reason;
  } cases[] = {
      // A node set down under the step: srun ends with 0.
      {{"srun: error: Node failure on node2", "srun: error: node2: task 0: Killed"},
       0,
       "srun: error: Node failure on node2"},
      // A node whose slurmd was killed.
      {{"srun: error: Task launch for StepId=1.1 failed on node node3: Communication connection "
        "failure",
        "srun: error: Application launch failed: Communication connection failure",
        "srun: Job step aborted"},
       233,
       "srun: error: Task launch for StepId=1.1 failed on node node3: Communication connection "
       "failure"},
      {{"srun: error: Application launch failed: Communication connection failure"},
       233,
       "srun: error: Application launch failed: Communication connection failure"},
      {{"srun: error: Unable to create step for job 1: Requested node configuration is not "
        "available"},
       1,
       "srun: error: Unable to create step for job 1: Requested node configuration is not "
       "available"},
      {{"srun: error: Unable to create step for job 1: Step limit reached for this job"},
       1,
       "srun: error: Unable to create step for job 1: Step limit reached for this job"},
      // Only a task's end, as when the node's shell was killed.
      {{"srun: error: node1: task 0: Killed"}, 137, "srun: error: node1: task 0: Killed"},
      {{}, 0, "no status came back from the node (srun ended with 0)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(srun_reason(c.lines, c.status), c.reason);
}

}  // namespace
