/*
 * Copies the run's shared tables into a run_snapshot under one hold of table_lock, so that no
 * other holder can change them between its parts. The caller's wants choose the costlier parts.
 * scan_tries takes no lock itself and keeps its place in the caller's try_scan, so a call looks
 * only at new tries and those still running at the last one.
 */
#include "master/run_snapshot.h"

#include <algorithm>
#include <mutex>

#include "platform/clock.h"

namespace {

// The order of the tests decides: a completed job counts as completed even with stopped set, and a
// stopped one that timed out counts as stopped.
job_counts count_jobs(const run_tables& tables) {
  job_counts counts;
  for (const job_entry& job : tables.jobs) {
    if (job.state == job_state::JOB_RUNNING)
      ++counts.running;
    else if (job.state != job_state::JOB_DONE)
      ++counts.waiting;
    else if (job.outcome == job_outcome::COMPLETED)
      ++counts.completed;
    else if (job.stopped)
      ++counts.stopped;
    else if (job.outcome == job_outcome::TIMED_OUT)
      ++counts.timed_out;
    else
      ++counts.failed;
  }
  counts.not_valid = static_cast<int>(tables.untaken_count);
  counts.all = job_count(tables) + counts.not_valid;
  return counts;
}

}  // namespace

run_snapshot take_snapshot(run_tables& tables, const snapshot_wants& wants) {
  run_snapshot run;
  std::lock_guard<std::mutex> hold(tables.table_lock);
  run.now = unix_time_now();
  run.started_at = tables.started_at;
  if (wants.jobs)
    run.jobs = count_jobs(tables);
  run.places = host_count(tables);
  for (const host_entry& place : tables.places)
    run.valid_places += place_in_use(place);
  run.stop = tables.stop;
  run.halt_after = tables.halt_after;
  run.halt_now = tables.halt.now;
  if (wants.places)
    run.place_list = tables.places;
  // The tries are plain data, copied in one go: a copy of memory, however many.
  if (wants.tries)
    run.tries = tables.tries;
  // As the summary has them: a job whose worker could not start has no try.
  for (int j = 0; wants.not_done && j < job_count(tables); ++j) {
    const job_entry& job = tables.jobs[j];
    if (job.state != job_state::JOB_DONE || job.outcome != job_outcome::COMPLETED)
      run.not_done.push_back(j);
  }
  if (wants.scan)
    scan_tries(tables, wants.scan);
  return run;
}

void scan_tries(const run_tables& tables, try_scan* scan) {
  for (; scan->seen < tables.tries.size(); ++scan->seen)
    scan->running.push_back(scan->seen);
  try_times& times = scan->times;
  // Rebuilt on each call, while ended and ended_seconds add up across calls.
  times.running_since.clear();
  // Indexes still running move down in place: with {4, 7, 9} and 7 ended, 9 goes to slot 1 and the
  // resize to 2 drops the rest, so an ended try is added just once.
  size_t kept = 0;
  for (size_t index : scan->running) {
    const try_record& attempt = tables.tries[index];
    if (attempt.ended_at < 0) {
      times.running_since.push_back(attempt.started_at);
      scan->running[kept++] = index;
      continue;
    }
    ++times.ended;
    times.ended_seconds += std::max(attempt.ended_at - attempt.started_at, 0.0);
  }
  scan->running.resize(kept);
}
