#include "master/dispatch.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// A worker thread and the job it is handed. The threads are kept for the run,
// each running one job after another: a thread started and joined per job costs
// the dispatch a stack's mapping and a start that the commands' spawns wait on.
struct pool_worker {
  run_tables* tables = nullptr;
  const command_runner* runner = nullptr;
  unsigned long number = 0;  // its index in the pool
  thread_handle* thread = nullptr;
  std::mutex lock;
  std::condition_variable handed;
  int job_index = -1;  // the job to run next; -1: none
  bool quit = false;
};

struct worker_pool {
  std::vector<std::unique_ptr<pool_worker>> workers;
  std::vector<unsigned long> idle;  // those waiting for a job
};

void worker_body(void* raw) {
  pool_worker& me = *static_cast<pool_worker*>(raw);
  run_tables& tables = *me.tables;
  for (;;) {
    int job_index;
    {
      std::unique_lock<std::mutex> hold(me.lock);
      me.handed.wait(hold, [&] { return me.job_index >= 0 || me.quit; });
      if (me.job_index < 0)
        return;
      job_index = me.job_index;
      me.job_index = -1;
    }
    job_worker(tables, job_index, *me.runner);
    // Its job's last word: from here on it may be handed another.
    std::lock_guard<std::mutex> hold(tables.table_lock);
    tables.ended_workers.push_back(me.number);
    ++tables.updates;
    tables.table_changed.notify_all();
  }
}

// The workers whose job has ended wait for another. Called with the lock held.
void take_back_ended(run_tables& tables, worker_pool* pool) {
  pool->idle.insert(pool->idle.end(), tables.ended_workers.begin(), tables.ended_workers.end());
  tables.ended_workers.clear();
}

// Hands the job to an idle worker, or to a new one; false when no thread could
// be started for it. Called with the lock dropped. The pool grows to one thread
// a place at most: with that many, a worker has given its place back and is
// about to wait for a job, and the job waits for it.
bool hand_job(run_tables& tables, const command_runner& runner, worker_pool* pool, int job_index,
              std::unique_lock<std::mutex>& lock) {
  if (pool->idle.empty()) {
    lock.lock();
    if (pool->idle.empty() && tables.ended_workers.empty() &&
        pool->workers.size() >= static_cast<size_t>(host_count(tables)))
      tables.table_changed.wait(lock, [&] { return !tables.ended_workers.empty(); });
    take_back_ended(tables, pool);
    lock.unlock();
  }
  pool_worker* worker = nullptr;
  if (!pool->idle.empty()) {
    worker = pool->workers[pool->idle.back()].get();
    pool->idle.pop_back();
  } else {
    auto made = std::make_unique<pool_worker>();
    made->tables = &tables;
    made->runner = &runner;
    made->number = pool->workers.size();
    made->job_index = job_index;
    made->thread = start_thread(worker_body, made.get());
    if (!made->thread)
      return false;
    pool->workers.push_back(std::move(made));
    return true;
  }
  {
    std::lock_guard<std::mutex> hold(worker->lock);
    worker->job_index = job_index;
  }
  worker->handed.notify_one();
  return true;
}

// Ends the pool's threads, once every job of theirs has been recorded.
void end_pool(worker_pool* pool) {
  for (const auto& worker : pool->workers) {
    {
      std::lock_guard<std::mutex> hold(worker->lock);
      worker->quit = true;
    }
    worker->handed.notify_one();
  }
  for (const auto& worker : pool->workers)
    join_thread(worker->thread);
}

// Starts every job that is ready, in job order. Called and returns with the lock
// held; drops it while writing and starting. Returns whether any job was started.
bool start_pass(run_tables& tables, std::unique_lock<std::mutex>& lock,
                const command_runner& runner, worker_pool* pool) {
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
    // Running before the worker has it, so it never sees an earlier state.
    mark_running(tables, i);
    take_back_ended(tables, pool);
    lock.unlock();

    console_write("Running (" + shown(job.exe_name) + " " + shown(job.input_name) + " " +
                  shown(job.output_name) + ") on " + shown(host) + " at " + time_text() + " \n");
    const bool handed = hand_job(tables, runner, pool, i, lock);
    if (!handed) {
      console_write("*** ERROR in run() - unable to start a worker for job with outfile " +
                    shown(job.output_name) + " \n");
    }

    lock.lock();
    if (!handed) {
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
  worker_pool pool;
  bool halt_told = false;
  double watched_at = 0;
  double stranded_since = -1;  // monotonic time the jobs began to wait with no place; -1: none
  std::unique_lock<std::mutex> lock(tables.table_lock);
  for (;;) {
    take_back_ended(tables, &pool);
    if (watch && tables.stop == stop_cause::NONE &&
        monotonic_now() - watched_at >= WATCH_EVERY_MS / 1000.0) {
      watched_at = monotonic_now();
      check_host_list(tables, watch, lock, watched_at);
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
    bool started = start_pass(tables, lock, runner, &pool);
    if (tables.stop != stop_cause::NONE)
      continue;  // a worker stopped the run while the pass had the lock dropped
    pass_result pass = assignment_pass(tables);
    if (pass.all_done)
      break;
    // Waiting jobs with no host free and no job placed that could free one, or
    // come back to wait with them, can never get one; but for a place added to a
    // watched list, which they wait for a while.
    const bool stranded = pass.left_waiting > 0 && tables.index.placed == 0;
    if (!stranded) {
      stranded_since = -1;
    } else if (watch && stranded_since < 0) {
      stranded_since = monotonic_now();
      lock.unlock();
      console_write("*** ERROR in run() - no valid host left; the jobs wait for hosts added to " +
                    watch->path + " \n");
      lock.lock();
    }
    if (stranded && (!watch || monotonic_now() - stranded_since >= watch->wait_seconds)) {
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
  // Every job handed out has recorded its outcome; the workers end before the summary.
  end_pool(&pool);
}
