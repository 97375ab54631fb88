#include "master/progress.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct job_row {
  job_state state;
  job_outcome outcome;
};

std::unique_ptr<run_tables> tables_with(const std::vector<job_row>& jobs,
                                        const std::vector<host_state>& places) {
  auto tables = std::make_unique<run_tables>();
  for (const job_row& j : jobs) {
    job_entry job;
    job.outcome = j.outcome;
    // The line reads the states only; how they came about does not matter here.
    tables->jobs[append_job(*tables, job)].state = j.state;
  }
  for (host_state state : places)
    append_host(*tables, "h", state);
  return tables;
}

TEST(ProgressLine, CountsAndTheTimeLeft) {
  const job_row done{job_state::JOB_DONE, job_outcome::COMPLETED},
      failed{job_state::JOB_DONE, job_outcome::FAILED},
      running{job_state::JOB_RUNNING, job_outcome::NOT_RUN},
      ready{job_state::JOB_READY, job_outcome::NOT_RUN},
      waiting{job_state::JOB_WAITING, job_outcome::NOT_RUN};
  struct test_case {
    std::vector<job_row> jobs;
    double seconds;
    int ended_before;
    std::string line;
  };
  const test_case cases[] = {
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
  for (const test_case& c : cases) {
    auto tables = tables_with(
        c.jobs, {host_state::HOST_FREE, host_state::HOST_BUSY, host_state::HOST_INVALID});
    EXPECT_EQ(progress_line(*tables, c.seconds, c.ended_before, 200), c.line);
  }
}

TEST(ProgressLine, CutToTheWidthInCharacters) {
  auto tables =
      tables_with({{job_state::JOB_RUNNING, job_outcome::NOT_RUN}}, {host_state::HOST_BUSY});
  // The middle dot is two bytes and one character.
  EXPECT_EQ(progress_line(*tables, 1, 0, 10), "0/1 done \xc2\xb7");
  EXPECT_EQ(progress_line(*tables, 1, 0, 9), "0/1 done ");
  EXPECT_EQ(progress_line(*tables, 1, 0, 0), "");
}

}  // namespace
