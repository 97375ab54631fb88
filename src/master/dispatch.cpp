#include "master/dispatch.h"

#include <vector>

#include "common/shown.h"
#include "common/time_text.h"
#include "master/run_log.h"
#include "platform/console.h"
#include "platform/thread.h"

namespace {

struct worker_start {
  run_tables* tables;
  int job_index;
  command_runner runner;
};

void worker_body(void* raw) {
  worker_start start = *static_cast<worker_start*>(raw);
  delete static_cast<worker_start*>(raw);
  job_worker(*start.tables, start.job_index, start.runner);
}

// True when a classic-mode job is given or runs on a place of that host name: the
// classic mode's fixed files on the host, /temp/infile and /temp/outfile, serve one
// job at a time.
bool classic_job_on(const run_tables& tables, const std::string& host_name, int except) {
  for (int i = 0; i < tables.job_count; ++i) {
    const job_entry& job = tables.job_table[i];
    if (i != except && job.mode == job_mode::MODE_CLASSIC &&
        (job.state == job_state::JOB_READY || job.state == job_state::JOB_RUNNING) &&
        host_name_of(tables, job) == host_name)
      return true;
  }
  return false;
}

// Starts every job that is ready, in job order. Called and returns with the lock
// held; drops it while writing and starting. Returns whether any job was started.
bool start_pass(run_tables& tables, std::unique_lock<std::mutex>& lock, command_runner runner,
                std::vector<thread_handle*>* workers) {
  bool started_any = false;
  for (int i = 0; i < tables.job_count && tables.stop == stop_cause::STOP_NONE; ++i) {
    job_entry& job = tables.job_table[i];
    if (job.state != job_state::JOB_READY)
      continue;
    const std::string host = host_name_of(tables, job);
    if (job.mode == job_mode::MODE_CLASSIC && classic_job_on(tables, host, i)) {
      // Set-up paired it with a second place of a busy name: it waits instead, and
      // the place goes to whoever can use it.
      take_place_back(tables, i, job_state::JOB_WAITING, host_state::HOST_FREE);
      continue;
    }
    // Running before the worker exists, so it never sees an earlier state.
    job.state = job_state::JOB_RUNNING;
    lock.unlock();

    console_write("Running (" + shown(job.exe_name) + " " + shown(job.input_name) + " " +
                  shown(job.output_name) + ") on " + shown(host) + " at " + time_text() + " \n");
    worker_start* start = new worker_start{&tables, i, runner};
    thread_handle* thread = start_thread(worker_body, start);
    if (thread) {
      workers->push_back(thread);
    } else {
      delete start;
      console_write("*** ERROR in run() - unable to start a worker for job with outfile " +
                    shown(job.output_name) + " \n");
    }

    lock.lock();
    if (!thread) {
      job.outcome = job_outcome::OUTCOME_FAILED;
      take_place_back(tables, i, job_state::JOB_DONE, host_state::HOST_FREE);
      lock.unlock();
      log_job(tables, i);
      lock.lock();
    }
    started_any = true;
  }
  return started_any;
}

// The place for a waiting job: the first free one of a name that it has not failed
// on. While such a name has a valid place it waits for it; only when every valid
// place is of a name it failed on does it take the first free one. -1: none now.
int place_for(const run_tables& tables, int job_index) {
  const job_entry& job = tables.job_table[job_index];
  int any_free = -1;
  bool fresh_place_valid = false;
  for (int h = 0; h < tables.host_count; ++h) {
    const host_entry& host = tables.host_table[h];
    if (host.state == host_state::HOST_INVALID)
      continue;
    const bool fresh = !job.failed_on.test(h);
    fresh_place_valid = fresh_place_valid || fresh;
    if (host.state != host_state::HOST_FREE ||
        (job.mode == job_mode::MODE_CLASSIC && classic_job_on(tables, host.name, job_index)))
      continue;
    if (fresh)
      return h;
    if (any_free < 0)
      any_free = h;
  }
  return fresh_place_valid ? -1 : any_free;
}

// What one assignment pass found.
struct pass_result {
  bool all_done = true;
  bool gave_any = false;
  int left_waiting = 0;  // jobs that found no free host
};

// Gives each job that waits, in job order, the first free place in host order that
// suits it.
pass_result assignment_pass(run_tables& tables) {
  pass_result pass;
  for (int i = 0; i < tables.job_count; ++i) {
    job_entry& job = tables.job_table[i];
    if (job.state == job_state::JOB_DONE)
      continue;
    pass.all_done = false;
    if (job.host_index >= 0)
      continue;
    const int free_host = place_for(tables, i);
    if (free_host < 0) {
      ++pass.left_waiting;
      continue;
    }
    give_place(tables, i, free_host);
    pass.gave_any = true;
  }
  return pass;
}

// A job given a place or running on one may still free a place, or lose its
// own and wait again: until none is left, the waiting jobs are not stuck.
bool any_job_placed(const run_tables& tables) {
  for (int i = 0; i < tables.job_count; ++i) {
    const job_state state = tables.job_table[i].state;
    if (state == job_state::JOB_READY || state == job_state::JOB_RUNNING)
      return true;
  }
  return false;
}

bool any_job_running(const run_tables& tables) {
  for (int i = 0; i < tables.job_count; ++i) {
    if (tables.job_table[i].state == job_state::JOB_RUNNING)
      return true;
  }
  return false;
}

}  // namespace

void dispatch_jobs(run_tables& tables, command_runner runner) {
  std::vector<thread_handle*> workers;
  std::unique_lock<std::mutex> lock(tables.table_lock);
  for (;;) {
    unsigned long seen = tables.updates;
    if (tables.stop != stop_cause::STOP_NONE) {
      // No further job starts; the running ones end on their own.
      if (!any_job_running(tables))
        break;
      tables.table_changed.wait(lock, [&] { return tables.updates != seen; });
      continue;
    }
    bool started = start_pass(tables, lock, runner, &workers);
    if (tables.stop != stop_cause::STOP_NONE)
      continue;  // a worker stopped the run while the pass had the lock dropped
    pass_result pass = assignment_pass(tables);
    if (pass.all_done)
      break;
    // Waiting jobs with no host free and no job left that could free one, or come
    // back to wait with them, can never get one.
    if (pass.left_waiting > 0 && !any_job_placed(tables)) {
      lock.unlock();
      console_write("*** ERROR in run() - no valid host left for " +
                    std::to_string(pass.left_waiting) + " waiting jobs \n");
      lock.lock();
      break;
    }
    // Nothing to do until a worker records its outcome or the run is stopped.
    if (!started && !pass.gave_any)
      tables.table_changed.wait(lock, [&] { return tables.updates != seen; });
  }
  lock.unlock();
  // Every worker has recorded its outcome; let them all end before the summary.
  for (thread_handle* thread : workers)
    join_thread(thread);
}
