#include "view/progress.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct job_row {
  job_state state;
  job_outcome outcome;
  bool stopped = false;
};

std::unique_ptr<run_tables> tables_with(const std::vector<job_row>& jobs,
                                        const std::vector<host_state>& places) {
  auto tables = std::make_unique<run_tables>();
  tables->max_jobs = LARGEST_MAX_JOBS;
  tables->max_places = LARGEST_MAX_HOSTS;
  for (const job_row& j : jobs) {
    job_entry job;
    job.outcome = j.outcome;
    job.stopped = j.stopped;
    // The line reads the states only; how they came about does not matter here.
    tables->jobs[append_job(*tables, job)].state = j.state;
  }
  for (host_state state : places)
    append_host(*tables, "h", state);
  return tables;
}

// The tables as the line reads them.
run_snapshot counted(run_tables& tables) {
  snapshot_wants wants;
  wants.jobs = true;
  return take_snapshot(tables, wants);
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
    EXPECT_EQ(progress_line(counted(*tables), c.tries, now, 200), c.line);
  }
  // No valid place: nothing to spread the work over.
  auto none = tables_with({done, done, done, waiting}, {host_state::HOST_INVALID});
  EXPECT_EQ(progress_line(counted(*none), {3, 9, {}}, now, 200),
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

// The middle dot between parts, two bytes and one character.
const std::string D = " \xc2\xb7 ";

// A run of a few jobs, and one of tens of thousands in every state, at the
// widths of common terminals and of a narrow one.
struct sized_run {
  std::unique_ptr<run_tables> tables;
  try_times tries;
};

sized_run short_run() {
  const job_row done{job_state::JOB_DONE, job_outcome::COMPLETED},
      failed{job_state::JOB_DONE, job_outcome::FAILED},
      running{job_state::JOB_RUNNING, job_outcome::NOT_RUN},
      waiting{job_state::JOB_WAITING, job_outcome::NOT_RUN};
  sized_run run;
  run.tables =
      tables_with({done, failed, running, waiting, waiting},
                  {host_state::HOST_FREE, host_state::HOST_BUSY, host_state::HOST_INVALID});
  run.tries = {3, 90, {990}};
  return run;
}

sized_run long_run() {
  std::vector<job_row> jobs;
  const auto add = [&](int n, job_row row) { jobs.insert(jobs.end(), n, row); };
  add(12345, {job_state::JOB_DONE, job_outcome::COMPLETED});
  add(678, {job_state::JOB_DONE, job_outcome::FAILED});
  add(90, {job_state::JOB_DONE, job_outcome::TIMED_OUT});
  add(1234, {job_state::JOB_DONE, job_outcome::FAILED, true});
  add(400, {job_state::JOB_RUNNING, job_outcome::NOT_RUN});
  add(56789, {job_state::JOB_WAITING, job_outcome::NOT_RUN});
  std::vector<host_state> places(4000, host_state::HOST_BUSY);
  places.resize(4096, host_state::HOST_INVALID);
  sized_run run;
  run.tables = tables_with(jobs, places);
  run.tables->untaken_count = 2345;
  run.tries = {3, 3 * 3600, {}};
  return run;
}

TEST(ProgressLine, WholePartsGoOnANarrowTerminal) {
  struct test_case {
    bool long_counts;
    int width;
    std::string line;
  };
  const test_case cases[] = {
      {false, 80,
       "2/5 done" + D + "1 running" + D + "1 failed" + D + "2 waiting" + D + "hosts 2/3" + D +
           "0:40 left"},
      {false, 60,
       "2/5 done" + D + "1 running" + D + "1 failed" + D + "2 waiting" + D + "0:40 left"},
      {false, 40, "2/5 done" + D + "1 failed" + D + "0:40 left"},
      {false, 20, "2/5 done" + D + "0:40 left"},
      {false, 19, "2/5 done"},
      {false, 7, ""},
      // The hosts, waiting and running go first; then the ends but done.
      {true, 80,
       "14347/73881 done" + D + "678 failed" + D + "90 timed out" + D + "1234 stopped" + D +
           "14:17:50 left"},
      {true, 60, "14347/73881 done" + D + "678 failed" + D + "90 timed out" + D + "14:17:50 left"},
      {true, 40, "14347/73881 done" + D + "14:17:50 left"},
      {true, 20, "14347/73881 done"},
  };
  for (const test_case& c : cases) {
    const sized_run run = c.long_counts ? long_run() : short_run();
    EXPECT_EQ(progress_line(counted(*run.tables), run.tries, 1000, c.width), c.line) << c.width;
  }
}

TEST(FinishedLine, EveryJobOfTheListCountedOnce) {
  const job_row done{job_state::JOB_DONE, job_outcome::COMPLETED},
      failed{job_state::JOB_DONE, job_outcome::FAILED},
      timed_out{job_state::JOB_DONE, job_outcome::TIMED_OUT},
      stopped{job_state::JOB_DONE, job_outcome::FAILED, true},
      waiting{job_state::JOB_WAITING, job_outcome::NOT_RUN},
      ready{job_state::JOB_READY, job_outcome::NOT_RUN};
  struct test_case {
    std::vector<job_row> jobs;
    size_t not_valid;
    double seconds;
    std::string line;
  };
  const test_case cases[] = {
      {{done, done, done, failed},
       1,
       3.2,
       "Finished: 3/5 completed" + D + "1 failed" + D + "1 not valid" + D + "0:03" + D +
           "see status.txt"},
      // A stopped run: the jobs it ended were stopped, those it never started not
      // run; a time limit is an end of its own.
      {{done, timed_out, stopped, stopped, waiting, ready},
       0,
       3725,
       "Finished: 1/6 completed" + D + "1 timed out" + D + "2 stopped" + D + "2 not run" + D +
           "1:02:05"},
      // Parts that are 0 are left out.
      {{done, done}, 0, 5, "Finished: 2/2 completed" + D + "0:05" + D + "see status.txt"},
      // No valid job at all.
      {{}, 2, 0, "Finished: 0/2 completed" + D + "2 not valid" + D + "0:00" + D + "see status.txt"},
  };
  for (const test_case& c : cases) {
    auto tables = tables_with(c.jobs, {host_state::HOST_FREE});
    tables->untaken_count = c.not_valid;
    EXPECT_EQ(finished_line(counted(*tables), c.seconds, 79), c.line);
  }
}

TEST(FinishedLine, TheReferenceGoesFirstThenTheTime) {
  struct test_case {
    bool long_counts;
    int width;
    std::string line;
  };
  const test_case cases[] = {
      {false, 80,
       "Finished: 1/5 completed" + D + "1 failed" + D + "3 not run" + D + "0:05" + D +
           "see status.txt"},
      {false, 60, "Finished: 1/5 completed" + D + "1 failed" + D + "3 not run" + D + "0:05"},
      {false, 40, "Finished: 1/5 completed" + D + "1 failed\n3 not run"},
      {false, 20, "Finished: 1/5 completed\n1 failed" + D + "3 not run"},
      // Long counts: over lines at the width, each count whole.
      {true, 80,
       "Finished: 12345/73881 completed" + D + "678 failed" + D + "90 timed out" + D +
           "1234 stopped\n2345 not valid" + D + "57189 not run"},
      {true, 60,
       "Finished: 12345/73881 completed" + D + "678 failed" + D + "90 timed out\n" +
           "1234 stopped" + D + "2345 not valid" + D + "57189 not run"},
      {true, 40,
       "Finished: 12345/73881 completed\n678 failed" + D + "90 timed out" + D +
           "1234 stopped\n2345 not valid" + D + "57189 not run"},
      {true, 20,
       "Finished: 12345/73881 completed\n678 failed\n90 timed out\n1234 stopped\n"
       "2345 not valid\n57189 not run"},
  };
  for (const test_case& c : cases) {
    const sized_run run = c.long_counts ? long_run() : short_run();
    EXPECT_EQ(finished_line(counted(*run.tables), 5, c.width), c.line) << c.width;
  }
}

TEST(NotValidLine, NamesTheFirstAndCountsTheRest) {
  struct test_case {
    std::vector<std::string> names;  // "" for a group cut short
    size_t all;
    int width;
    std::string line;
  };
  const test_case cases[] = {
      {{}, 0, 79, ""},
      {{"x.out"}, 1, 79, "Not valid: x.out (see status.txt)"},
      {{"x.out", "y.out"}, 2, 79, "Not valid: x.out and y.out (see status.txt)"},
      {{"x.out", "y.out", ""},
       3,
       79,
       "Not valid: x.out, y.out and an incomplete last job (see status.txt)"},
      {{"x.out", "y.out", "z.out", "w.out"},
       7,
       79,
       "Not valid: x.out, y.out, z.out and 4 more (see status.txt)"},
      // Long names: fewer of them, down to the count; names shown as the console shows them.
      {{std::string(30, 'a'), std::string(30, 'b'), "cc\td"},
       3,
       101,
       "Not valid: " + std::string(30, 'a') + ", " + std::string(30, 'b') +
           " and 1 more (see status.txt)"},
      {{std::string(30, 'a'), std::string(30, 'b'), "c"},
       3,
       79,
       "Not valid: " + std::string(30, 'a') + " and 2 more (see status.txt)"},
      {{std::string(30, 'a'), "b", "c"}, 3, 40, "Not valid: 3 jobs (see status.txt)"},
      {{"x.out", "c\td"}, 2, 79, "Not valid: x.out and c\\x09d (see status.txt)"},
  };
  for (const test_case& c : cases) {
    run_tables tables;
    for (const std::string& name : c.names)
      tables.untaken.push_back({name, "why"});
    tables.untaken_count = c.all;
    EXPECT_EQ(not_valid_line(tables, c.width), c.line);
  }
}

}  // namespace
