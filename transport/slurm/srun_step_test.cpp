#include "slurm/srun_step.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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

}  // namespace
