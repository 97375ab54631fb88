#include "master/assignment.h"

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The rule of assignment as a plain scan over every job and every place: what
// the indexed pass must give, job for job.
struct plain_scan {
  const run_tables& tables;
  std::vector<job_state> job_states;
  std::vector<int> job_places;
  std::vector<host_state> place_states;

  explicit plain_scan(const run_tables& t) : tables(t) {
    for (const job_entry& job : t.jobs) {
      job_states.push_back(job.state);
      job_places.push_back(job.host_index);
    }
    for (const host_entry& place : t.places)
      place_states.push_back(place.state);
  }

  int name_of(int place) const { return tables.places[place].name_id; }

  bool classic_on(int name_id, int except) const {
    for (size_t j = 0; j < job_states.size(); ++j) {
      if (static_cast<int>(j) != except && tables.jobs[j].mode == job_mode::MODE_CLASSIC &&
          (job_states[j] == job_state::JOB_READY || job_states[j] == job_state::JOB_RUNNING) &&
          name_of(job_places[j]) == name_id)
        return true;
    }
    return false;
  }

  int place_for(int i) const {
    const job_entry& job = tables.jobs[i];
    int any_free = -1;
    bool fresh_valid = false;
    for (size_t h = 0; h < place_states.size(); ++h) {
      if (place_states[h] == host_state::HOST_INVALID)
        continue;
      const int name_id = name_of(static_cast<int>(h));
      const bool fresh = std::find(job.failed_names.begin(), job.failed_names.end(), name_id) ==
                         job.failed_names.end();
      fresh_valid = fresh_valid || fresh;
      if (place_states[h] != host_state::HOST_FREE ||
          (job.mode == job_mode::MODE_CLASSIC && classic_on(name_id, i)))
        continue;
      if (fresh)
        return static_cast<int>(h);
      if (any_free < 0)
        any_free = static_cast<int>(h);
    }
    return fresh_valid ? -1 : any_free;
  }

  // The place each job has after the pass.
  std::vector<int> pass() {
    for (size_t i = 0; i < job_states.size(); ++i) {
      if (job_states[i] == job_state::JOB_DONE || job_places[i] >= 0)
        continue;
      const int h = place_for(static_cast<int>(i));
      if (h < 0)
        continue;
      place_states[h] = host_state::HOST_BUSY;
      job_places[i] = h;
      job_states[i] = job_state::JOB_READY;
    }
    return job_places;
  }
};

std::vector<int> places_of_jobs(const run_tables& tables) {
  std::vector<int> places;
  for (const job_entry& job : tables.jobs)
    places.push_back(job.host_index);
  return places;
}

// A random run: jobs of both modes, names listed up to three times, and the ends
// a worker gives a job, one at a time; after each, the indexed pass and the plain
// scan must give the same places, and the index must agree with the states.
void random_run(unsigned seed, int* steps) {
  std::mt19937 random(seed);
  auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto tables = std::make_unique<run_tables>();
  tables->max_jobs = 1000;
  tables->max_places = 1000;
  const int jobs = 5 + below(60), names = 1 + below(8);
  for (int i = 0; i < jobs; ++i) {
    job_entry job;
    job.mode = below(3) == 0 ? job_mode::MODE_CLASSIC : job_mode::MODE_NEW;
    append_job(*tables, job);
  }
  for (int n = 0; n < names; ++n) {
    for (int copies = 1 + below(3); copies > 0; --copies)
      append_host(*tables, "n" + std::to_string(below(names)), host_state::HOST_FREE);
  }
  for (int step = 0; step < 400; ++step) {
    const std::vector<int> want = plain_scan(*tables).pass();
    const pass_result pass = assignment_pass(*tables);
    ASSERT_EQ(places_of_jobs(*tables), want) << "seed " << seed << " step " << step;

    int waiting = 0, done = 0, free = 0;
    std::vector<int> running;
    for (int i = 0; i < jobs; ++i) {
      const job_state state = tables->jobs[i].state;
      waiting += state == job_state::JOB_WAITING;
      done += state == job_state::JOB_DONE;
      if (state == job_state::JOB_READY)
        mark_running(*tables, i);
      if (tables->jobs[i].state == job_state::JOB_RUNNING)
        running.push_back(i);
    }
    for (const host_entry& place : tables->places)
      free += place.state == host_state::HOST_FREE;
    ASSERT_EQ(pass.left_waiting, waiting);
    ASSERT_EQ(pass.all_done, done == jobs);
    ASSERT_EQ(static_cast<int>(tables->index.free_places.size()), free);
    if (running.empty())
      return;  // all done, or stuck

    const int job = running[below(static_cast<int>(running.size()))];
    const std::string name = host_name_of(*tables, tables->jobs[job]);
    const int end = below(20);
    if (end < 12) {
      take_place_back(*tables, job, job_state::JOB_DONE, host_state::HOST_FREE);
    } else if (end < 18) {  // a failed try, to run again on another name
      note_failed_name(*tables, job, name);
      take_place_back(*tables, job, job_state::JOB_WAITING, host_state::HOST_FREE);
    } else if (end < 19) {  // the host refused it or was lost
      take_place_back(*tables, job, job_state::JOB_WAITING, host_state::HOST_INVALID);
    } else {  // another job's end gave the name up while this one runs
      invalidate_host_name(*tables, name);
    }
    ++*steps;
  }
}

TEST(Assignment, TheIndexedPassGivesWhatThePlainScanGives) {
  int steps = 0;
  for (unsigned seed = 1; seed <= 300; ++seed)
    random_run(seed, &steps);
  EXPECT_GT(steps, 5000) << steps;  // the runs went some way before they ended
}

TEST(Assignment, ClassicJobsWaitForABusyNameAndNewOnesTakeItsOtherPlaces) {
  auto tables = std::make_unique<run_tables>();
  for (job_mode mode : {job_mode::MODE_CLASSIC, job_mode::MODE_CLASSIC, job_mode::MODE_NEW}) {
    job_entry job;
    job.mode = mode;
    append_job(*tables, job);
  }
  for (const char* name : {"a", "a", "b"})
    append_host(*tables, name, host_state::HOST_FREE);
  const pass_result pass = assignment_pass(*tables);
  // The second classic job skips a's second place and takes b; the new-mode job
  // takes a's second place.
  EXPECT_EQ(places_of_jobs(*tables), (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(pass.left_waiting, 0);
}

}  // namespace
