#include "slurm/srun_step.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A throw-away folder: everything the step's script writes here goes inside.
struct temp_folder {
  std::string path;
  temp_folder() {
    char name[] = "/tmp/tv-srun-step-test.XXXXXX";
    path = mkdtemp(name);
  }
  ~temp_folder() {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
};

// What /bin/sh writes on its standard output for SCRIPT.
std::string shell_output(const std::string& script) {
  FILE* shell = popen(script.c_str(), "r");
  if (shell == nullptr)
    return "";
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;)
    out.append(buffer, n);
  pclose(shell);
  return out;
}

TEST(SrunStepTest, TheRunComesFromTheEnvironment) {
  struct {
    const char* job;
    const char* master;
    const char* temp;
    bool ok;
    std::string folder_or_problem;
  } cases[] = {
      {"12", "4711.98765", nullptr, true, "/tmp/taskvane-12-4711.98765"},
      {"12", "4711.98765", "site", true, "/tmp/taskvane-12-4711.98765"},
      {nullptr, "4711.98765", nullptr, false,
       "SLURM_JOB_ID is not set: the Slurm adapters run inside an allocation"},
      {"12", nullptr, nullptr, false,
       "TASKVANE_MASTER is not set: the Slurm adapters run a taskvane master's commands"},
      {"12", "", nullptr, false,
       "TASKVANE_MASTER is not set: the Slurm adapters run a taskvane master's commands"},
      // Nothing of these may reach a path on the node but digits.
      {"12/../x", "1.2", nullptr, false, "SLURM_JOB_ID is not a job id: 12/../x"},
      {"12", "1.2/..", nullptr, false, "TASKVANE_MASTER is not PID.START: 1.2/.."},
      {"12", "4711", nullptr, false, "TASKVANE_MASTER is not PID.START: 4711"},
      {"12", "1.2", "shared", false, "TASKVANE_SLURM_TEMP is neither unset nor \"site\": shared"},
  };
  for (const auto& c : cases) {
    slurm_run run;
    std::string problem;
    ASSERT_EQ(slurm_run_from(c.job, c.master, c.temp, &run, &problem), c.ok) << problem;
    EXPECT_EQ(c.ok ? run_folder(run) : problem, c.folder_or_problem);
  }
}

TEST(SrunStepTest, OnlyTempAndBelowIsTheRunsOwn) {
  slurm_run run;
  run.job = "7";
  run.master = "1.2";
  struct {
    std::string path;
    std::string mapped;
  } cases[] = {
      {"/temp", "/tmp/taskvane-7-1.2/temp"},
      {"/temp/", "/tmp/taskvane-7-1.2/temp/"},
      {"/temp/a.in", "/tmp/taskvane-7-1.2/temp/a.in"},
      {"/temporary/a", "/temporary/a"},
      {"/tmp/a", "/tmp/a"},
      {"temp/a", "temp/a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(node_path(run, c.path), c.mapped);
  run.temp = temp_kind::SITE;
  EXPECT_EQ(node_path(run, "/temp/a.in"), "/temp/a.in");
}

TEST(SrunStepTest, OneStepOnOneNodeTheCommandAsOneWord) {
  slurm_run run;
  run.job = "7";
  run.master = "1.2";
  const auto argv = step_argv(run, "node2", "tok", step_kind::COMMAND, "a 'b c' > /temp/x");
  ASSERT_EQ(argv.size(), 15u);
  EXPECT_EQ(argv[0], "srun");
  EXPECT_EQ(argv[1], "--jobid=7");
  EXPECT_EQ(argv[2], "--overlap");
  EXPECT_EQ(argv[6], "node2");
  EXPECT_EQ(argv[7], "/bin/sh");
  EXPECT_EQ(argv[11], "tok");
  EXPECT_EQ(argv[12], "/tmp/taskvane-7-1.2");
  EXPECT_EQ(argv[14], "a 'b c' > /temp/x");
  // Copies and the site's /temp need no namespace.
  EXPECT_EQ(argv[13], "private");
  EXPECT_EQ(step_argv(run, "n", "t", step_kind::COPY, "x")[13], "plain");
  EXPECT_EQ(step_argv(run, "n", "t", step_kind::CLEAN, "1.2")[13], "clean");
  run.temp = temp_kind::SITE;
  EXPECT_EQ(step_argv(run, "n", "t", step_kind::COMMAND, "x")[13], "plain");
}

// The node's side of the steps, run here by /bin/sh without srun. On the first
// node of an sbatch the master and its adapters run beside the steps, as the
// same user and with the same TASKVANE_MASTER: the clean-up ends what is left of
// the run's steps and removes the folder, and leaves the master's side alone.
TEST(SrunStepTest, TheCleanUpEndsTheStepsLeftAndNotTheMastersSide) {
  temp_folder dir;
  slurm_run run;
  run.job = "7";
  run.master = "1.2";
  std::ofstream(dir.path + "/step.sh") << step_argv(run, "n", "t", step_kind::COPY, "")[9];
  const std::string out = shell_output("cd '" + dir.path + "' || exit 1\n" + R"SH(
export TASKVANE_MASTER=1.2
sleep 60 &
echo $! >master.pid
sh step.sh a "$PWD/run" plain 'echo $$ >../step.pid; exec sleep 60' >step.out &
i=0
while [ ! -s step.pid ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
sh step.sh b "$PWD/run" clean 1.2
wait $!
cat step.out
kill -0 "$(cat master.pid)" 2>/dev/null && echo "master's side lives"
kill "$(cat master.pid)"
[ -e run ] || echo "folder removed"
)SH");
  EXPECT_EQ(out, "b 0\na 137\nmaster's side lives\nfolder removed\n");
}

}  // namespace
