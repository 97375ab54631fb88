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
  const double now = 1000;
  struct test_case {
    std::vector<job_row> jobs;
    try_times tries;
    std::string line;
  };
  const test_case cases[] = {
      // Nothing ended yet: no estimate.
      {{running, waiting, ready},
       {0, 0, {now - 5}},
       "0/3 done \xc2\xb7 1 running \xc2\xb7 0 failed \xc2\xb7 2 waiting \xc2\xb7 hosts 2/3"},
      // Two tries say too little.
      {{done, failed, running, waiting},
       {2, 60, {now - 5}},
       "2/4 done \xc2\xb7 1 running \xc2\xb7 1 failed \xc2\xb7 1 waiting \xc2\xb7 hosts 2/3"},
      // Three tries of 30 s: three waiting jobs and 20 s of the running one, over
      // two places.
      {{done, failed, done, running, waiting, waiting, waiting},
       {3, 90, {now - 10}},
       "3/7 done \xc2\xb7 1 running \xc2\xb7 1 failed \xc2\xb7 3 waiting \xc2\xb7 hosts 2/3 "
       "\xc2\xb7 0:55 left"},
      // A try past the mean has nothing left; two jobs left have no more than two
      // places either way.
      {{done, done, done, running, running, waiting},
       {3, 90, {now - 40, now - 10}},
       "3/6 done \xc2\xb7 2 running \xc2\xb7 0 failed \xc2\xb7 1 waiting \xc2\xb7 hosts 2/3 "
       "\xc2\xb7 0:25 left"},
      // Jobs done before this run (resumed) have no tries: they do not make it look
      // faster. One job left runs on one place, whatever the places.
      {{done, done, done, done, done, running},
       {3, 300, {now}},
       "5/6 done \xc2\xb7 1 running \xc2\xb7 0 failed \xc2\xb7 0 waiting \xc2\xb7 hosts 2/3 "
       "\xc2\xb7 1:40 left"},
      // Not yet a try of its own: all of a mean try is before it.
      {{done, done, done, running},
       {3, 21900, {}},
       "3/4 done \xc2\xb7 1 running \xc2\xb7 0 failed \xc2\xb7 0 waiting \xc2\xb7 hosts 2/3 "
       "\xc2\xb7 2:01:40 left"},
      // All ended: nothing is left to estimate.
      {{done, failed, done},
       {3, 9, {}},
       "3/3 done \xc2\xb7 0 running \xc2\xb7 1 failed \xc2\xb7 0 waiting \xc2\xb7 hosts 2/3"},
  };
  for (const test_case& c : cases) {
    auto tables = tables_with(
        c.jobs, {host_state::HOST_FREE, host_state::HOST_BUSY, host_state::HOST_INVALID});
    EXPECT_EQ(progress_line(*tables, c.tries, now, 200), c.line);
  }
  // No valid place: nothing to spread the work over.
  auto none = tables_with({done, done, done, waiting}, {host_state::HOST_INVALID});
  EXPECT_EQ(progress_line(*none, {3, 9, {}}, now, 200),
            "3/4 done \xc2\xb7 0 running \xc2\xb7 0 failed \xc2\xb7 1 waiting \xc2\xb7 hosts 0/1");
}

TEST(ProgressLine, TheTriesOfTheTablesCountedAsTheyEnd) {
  auto tables = tables_with({}, {});
  try_scan scan;
  const auto add_try = [&](double started, double ended) {
    try_record attempt;
    attempt.started_at = started;
    attempt.ended_at = ended;
    tables->tries.push_back(attempt);
  };
  add_try(100, 110);
  add_try(100, -1);
  scan_tries(*tables, &scan);
  EXPECT_EQ(scan.times.ended, 1);
  EXPECT_EQ(scan.times.ended_seconds, 10);
  EXPECT_EQ(scan.times.running_since, std::vector<double>{100});
  // The running one ends, another begins: each ended try counts once.
  tables->tries[1].ended_at = 130;
  add_try(120, -1);
  scan_tries(*tables, &scan);
  scan_tries(*tables, &scan);
  EXPECT_EQ(scan.times.ended, 2);
  EXPECT_EQ(scan.times.ended_seconds, 40);
  EXPECT_EQ(scan.times.running_since, std::vector<double>{120});
}

TEST(ProgressLine, CutToTheWidthInCharacters) {
  auto tables =
      tables_with({{job_state::JOB_RUNNING, job_outcome::NOT_RUN}}, {host_state::HOST_BUSY});
  // The middle dot is two bytes and one character.
  EXPECT_EQ(progress_line(*tables, {}, 1, 10), "0/1 done \xc2\xb7");
  EXPECT_EQ(progress_line(*tables, {}, 1, 9), "0/1 done ");
  EXPECT_EQ(progress_line(*tables, {}, 1, 0), "");
}

TEST(ProgressLine, ANarrowTerminalLosesTheHostsBeforeTheTimeLeft) {
  const job_row done{job_state::JOB_DONE, job_outcome::COMPLETED},
      waiting{job_state::JOB_WAITING, job_outcome::NOT_RUN};
  auto tables = tables_with({done, done, done, waiting}, {host_state::HOST_FREE});
  const try_times tries{3, 30, {}};
  const std::string counts =
      "3/4 done \xc2\xb7 0 running \xc2\xb7 0 failed \xc2\xb7 1 waiting";  // 43 characters
  // 12 characters each.
  const std::string hosts = " \xc2\xb7 hosts 1/1", left = " \xc2\xb7 0:10 left";
  struct test_case {
    int width;
    std::string line;
  };
  const test_case cases[] = {
      {200, counts + hosts + left}, {67, counts + hosts + left},         {66, counts + left},
      {55, counts + left},          {54, counts + " \xc2\xb7 0:10 lef"}, {43, counts},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(progress_line(*tables, tries, 0, c.width), c.line) << c.width;
}

TEST(FinishedLine, EveryJobOfTheListCountedOnce) {
  const job_row done{job_state::JOB_DONE, job_outcome::COMPLETED},
      failed{job_state::JOB_DONE, job_outcome::FAILED},
      timed_out{job_state::JOB_DONE, job_outcome::TIMED_OUT},
      waiting{job_state::JOB_WAITING, job_outcome::NOT_RUN},
      ready{job_state::JOB_READY, job_outcome::NOT_RUN};
  struct test_case {
    std::vector<job_row> jobs;
    int in_list;
    double seconds;
    std::string line;
  };
  const test_case cases[] = {
      {{done, done, done, failed},
       5,
       3.2,
       "Finished: 3 of 5 jobs completed \xc2\xb7 1 failed \xc2\xb7 1 not run \xc2\xb7 0:03 "
       "\xc2\xb7 details in status.txt"},
      // A stopped run: what never started was not run; a time limit is a failure.
      {{done, timed_out, waiting, ready},
       4,
       3725,
       "Finished: 1 of 4 jobs completed \xc2\xb7 1 failed \xc2\xb7 2 not run \xc2\xb7 1:02:05 "
       "\xc2\xb7 details in status.txt"},
      // No valid job at all.
      {{},
       2,
       0,
       "Finished: 0 of 2 jobs completed \xc2\xb7 0 failed \xc2\xb7 2 not run \xc2\xb7 0:00 "
       "\xc2\xb7 details in status.txt"},
  };
  for (const test_case& c : cases) {
    auto tables = tables_with(c.jobs, {host_state::HOST_FREE});
    EXPECT_EQ(finished_line(*tables, c.in_list, c.seconds), c.line);
  }
}

}  // namespace
