#include "master/progress.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Job {
  JobState state;
  JobOutcome outcome;
};

std::unique_ptr<run_tables> tables_with(const std::vector<Job>& jobs,
                                        const std::vector<HostState>& places) {
  auto tables = std::make_unique<run_tables>();
  for (const Job& j : jobs) {
    job_entry job;
    job.state = j.state;
    job.outcome = j.outcome;
    append_job(*tables, job);
  }
  for (HostState state : places)
    append_host(*tables, "h", state);
  return tables;
}

TEST(ProgressLine, CountsAndTheTimeLeft) {
  const Job done{JOB_DONE, OUTCOME_COMPLETED}, failed{JOB_DONE, OUTCOME_FAILED},
      running{JOB_RUNNING, OUTCOME_NOT_RUN}, ready{JOB_READY, OUTCOME_NOT_RUN},
      waiting{JOB_WAITING, OUTCOME_NOT_RUN};
  struct Case {
    std::vector<Job> jobs;
    double seconds;
    int ended_before;
    std::string line;
  };
  const Case cases[] = {
      // Nothing ended yet: no estimate.
      {{running, waiting, ready},
       5,
       0,
       "0/3 done \xc2\xb7 1 running \xc2\xb7 0 failed \xc2\xb7 2 waiting \xc2\xb7 hosts 2/3"},
      // Two ended in 30 s, four left: two minutes.
      {{done, failed, running, waiting, waiting, waiting},
       30,
       0,
       "2/6 done \xc2\xb7 1 running \xc2\xb7 1 failed \xc2\xb7 3 waiting \xc2\xb7 hosts 2/3 "
       "\xc2\xb7 1:00 left"},
      // Jobs done before this run (resumed) do not make it look faster.
      {{done, done, done, running},
       100,
       2,
       "3/4 done \xc2\xb7 1 running \xc2\xb7 0 failed \xc2\xb7 0 waiting \xc2\xb7 hosts 2/3 "
       "\xc2\xb7 1:40 left"},
      {{done, waiting},
       7300,
       0,
       "1/2 done \xc2\xb7 0 running \xc2\xb7 0 failed \xc2\xb7 1 waiting \xc2\xb7 hosts 2/3 "
       "\xc2\xb7 2:01:40 left"},
      // All ended: nothing is left to estimate.
      {{done, failed},
       9,
       0,
       "2/2 done \xc2\xb7 0 running \xc2\xb7 1 failed \xc2\xb7 0 waiting \xc2\xb7 hosts 2/3"},
  };
  for (const Case& c : cases) {
    auto tables = tables_with(c.jobs, {HOST_FREE, HOST_BUSY, HOST_INVALID});
    EXPECT_EQ(progress_line(*tables, c.seconds, c.ended_before, 200), c.line);
  }
}

TEST(ProgressLine, CutToTheWidthInCharacters) {
  auto tables = tables_with({{JOB_RUNNING, OUTCOME_NOT_RUN}}, {HOST_BUSY});
  // The middle dot is two bytes and one character.
  EXPECT_EQ(progress_line(*tables, 1, 0, 10), "0/1 done \xc2\xb7");
  EXPECT_EQ(progress_line(*tables, 1, 0, 9), "0/1 done ");
  EXPECT_EQ(progress_line(*tables, 1, 0, 0), "");
}

}  // namespace
