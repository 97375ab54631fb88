#include "master/dispatch.h"

#include <chrono>
#include <unordered_map>
#include <vector>

#include "common/shown.h"
#include "common/time_text.h"
#include "master/assignment.h"
#include "master/run_log.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/thread.h"

namespace {

// How often a watched host list is looked at.
constexpr int WATCH_EVERY_MS = 250;

struct worker_start {
  run_tables* tables;
  int job_index;
  command_runner runner;
  unsigned long worker;  // its number among the run's workers
};

// The workers' threads not yet joined, by their number.
using worker_threads = std::unordered_map<unsigned long, thread_handle*>;

void worker_body(void* raw) {
  worker_start start = *static_cast<worker_start*>(raw);
  delete static_cast<worker_start*>(raw);
  job_worker(*start.tables, start.job_index, start.runner);
  // Its last word: from here on the thread touches nothing and may be joined.
  run_tables& tables = *start.tables;
  std::lock_guard<std::mutex> hold(tables.table_lock);
  tables.ended_workers.push_back(start.worker);
  ++tables.updates;
  tables.table_changed.notify_all();
}

// The threads of the workers that have ended, joined so that a long run holds
// only as many as run at once. Called and returns with the lock held.
void join_ended(run_tables& tables, std::unique_lock<std::mutex>& lock, worker_threads* workers) {
  if (tables.ended_workers.empty())
    return;
  std::vector<unsigned long> ended;
  ended.swap(tables.ended_workers);
  std::vector<thread_handle*> threads;
  for (unsigned long worker : ended) {
    auto found = workers->find(worker);
    if (found == workers->end())
      continue;
    threads.push_back(found->second);
    workers->erase(found);
  }
  lock.unlock();
  for (thread_handle* thread : threads)
    join_thread(thread);
  lock.lock();
}

// Starts every job that is ready, in job order. Called and returns with the lock
// held; drops it while writing and starting. Returns whether any job was started.
bool start_pass(run_tables& tables, std::unique_lock<std::mutex>& lock,
                const command_runner& runner, worker_threads* workers) {
  bool started_any = false;
  // Only this loop makes jobs ready, so none is added while the lock is dropped.
  while (!tables.index.ready.empty() && tables.stop == stop_cause::NONE) {
    const int i = *tables.index.ready.begin();
    job_entry& job = tables.jobs[i];
    const std::string host = host_name_of(tables, job);
    if (job.mode == job_mode::MODE_CLASSIC &&
        classic_job_on(tables, tables.places[job.host_index].name_id, i)) {
      // Set-up paired it with a second place of a busy name: it waits instead, and
      // the place goes to whoever can use it.
      take_place_back(tables, i, job_state::JOB_WAITING, host_state::HOST_FREE);
      continue;
    }
    // Running before the worker exists, so it never sees an earlier state.
    mark_running(tables, i);
    lock.unlock();

    console_write("Running (" + shown(job.exe_name) + " " + shown(job.input_name) + " " +
                  shown(job.output_name) + ") on " + shown(host) + " at " + time_text() + " \n");
    const unsigned long number = tables.workers_started++;
    worker_start* start = new worker_start{&tables, i, runner, number};
    thread_handle* thread = start_thread(worker_body, start);
    if (thread) {
      // Its end may be noted before it is entered here: join_ended runs only on
      // this thread, after it.
      (*workers)[number] = thread;
    } else {
      delete start;
      console_write("*** ERROR in run() - unable to start a worker for job with outfile " +
                    shown(job.output_name) + " \n");
    }

    lock.lock();
    if (!thread) {
      job.outcome = job_outcome::FAILED;
      take_place_back(tables, i, job_state::JOB_DONE, host_state::HOST_FREE);
      lock.unlock();
      log_job(tables, i);
      lock.lock();
    }
    started_any = true;
  }
  return started_any;
}

// Written here, on the thread that starts the jobs, so that no job's start
// stands after it. Called and returns with the lock held.
void tell_halt(run_tables& tables, std::unique_lock<std::mutex>& lock) {
  const int failed = tables.index.failed;
  const bool now = tables.halt.now;
  lock.unlock();
  console_write("*** ERROR in run() - halting after " + std::to_string(failed) + " failed jobs: " +
                (now ? "the running jobs are stopped" : "no further job is started") + " \n");
  lock.lock();
  // Each command ends as a stop ends it, with its group; the workers see the halt.
  if (now) {
    for (job_entry& job : tables.jobs) {
      if (job.state == job_state::JOB_RUNNING && job.end_now)
        job.end_now->store(true);
    }
  }
}

// Waits for a worker's update, or, while the host list is watched, for the next
// look at it.
void wait_for_update(run_tables& tables, std::unique_lock<std::mutex>& lock, unsigned long seen,
                     const host_watch* watch) {
  if (!watch) {
    tables.table_changed.wait(lock, [&] { return tables.updates != seen; });
    return;
  }
  tables.table_changed.wait_for(lock, std::chrono::milliseconds(WATCH_EVERY_MS),
                                [&] { return tables.updates != seen; });
}

}  // namespace

void dispatch_jobs(run_tables& tables, const command_runner& runner, host_watch* watch) {
  worker_threads workers;
  bool halt_told = false;
  double watched_at = 0;
  std::unique_lock<std::mutex> lock(tables.table_lock);
  for (;;) {
    join_ended(tables, lock, &workers);
    if (watch && tables.stop == stop_cause::NONE &&
        monotonic_now() - watched_at >= WATCH_EVERY_MS / 1000.0) {
      watched_at = monotonic_now();
      check_host_list(tables, watch, lock);
    }
    if (tables.stop == stop_cause::HALT && !halt_told) {
      halt_told = true;
      tell_halt(tables, lock);
    }
    unsigned long seen = tables.updates;
    if (tables.stop != stop_cause::NONE) {
      // No further job starts; the running ones end on their own. Jobs still ready
      // have a place and no worker: they are not run.
      if (tables.index.placed == static_cast<int>(tables.index.ready.size()))
        break;
      wait_for_update(tables, lock, seen, nullptr);
      continue;
    }
    bool started = start_pass(tables, lock, runner, &workers);
    if (tables.stop != stop_cause::NONE)
      continue;  // a worker stopped the run while the pass had the lock dropped
    pass_result pass = assignment_pass(tables);
    if (pass.all_done)
      break;
    // Waiting jobs with no host free and no job placed that could free one, or
    // come back to wait with them, can never get one.
    if (pass.left_waiting > 0 && tables.index.placed == 0) {
      lock.unlock();
      console_write("*** ERROR in run() - no valid host left for " +
                    std::to_string(pass.left_waiting) + " waiting jobs \n");
      lock.lock();
      break;
    }
    // Nothing to do until a worker records its outcome or the run is stopped.
    if (!started && !pass.gave_any)
      wait_for_update(tables, lock, seen, watch);
  }
  lock.unlock();
  // Every worker has recorded its outcome; let them all end before the summary.
  for (const auto& worker : workers)
    join_thread(worker.second);
}
