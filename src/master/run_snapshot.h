// The run as a view reads it: what the workers change, copied out of the tables
// in one go under table_lock, so that a view draws without holding the lock and a
// new view reads what the others read. What set-up fixed (the jobs' names, the
// jobs it did not take) and the kept error lines, which never change once kept,
// a view reads from the tables themselves.
#pragma once

#include <stddef.h>

#include <vector>

#include "master/tables.h"

// Every job of the job list by where it stands, as the console and the report
// name them.
struct job_counts {
  int all = 0;
  int completed = 0, failed = 0, timed_out = 0, stopped = 0;
  int running = 0, waiting = 0;  // waiting: also given a place and not yet started
  int not_valid = 0;             // set-up did not take it
  int ended() const { return completed + failed + timed_out + stopped; }
};

// What the tries that ended in this run took, and when the running ones began:
// what the time left is estimated from.
struct try_times {
  int ended = 0;
  double ended_seconds = 0;           // their run times added up
  std::vector<double> running_since;  // Unix times
};

// The tables' tries looked at so far, so that a redraw looks again only at those
// that were running and those begun since.
struct try_scan {
  size_t seen = 0;
  std::vector<size_t> running;
  try_times times;
};

// What a view asks for beyond the places' counts and the halt.
struct snapshot_wants {
  bool jobs = false;         // the jobs counted
  bool places = false;       // every place
  bool tries = false;        // every try
  bool not_done = false;     // the jobs that did not complete (for a run that has ended)
  try_scan* scan = nullptr;  // brought up to date with the tries
};

struct run_snapshot {
  double now = 0;         // Unix time it was taken
  double started_at = 0;  // Unix time the run began
  job_counts jobs;        // with wants.jobs
  int places = 0;         // host places of the run
  int valid_places = 0;   // those a job may still get
  stop_cause stop = stop_cause::NONE;
  int halt_after = 0;                  // of the tables
  bool halt_now = false;               // the halt rule stops the running jobs too
  std::vector<host_entry> place_list;  // with wants.places
  std::vector<try_record> tries;       // with wants.tries
  std::vector<int> not_done;           // with wants.not_done, in job-list order
};

// Takes table_lock.
run_snapshot take_snapshot(run_tables& tables, const snapshot_wants& wants);

// Brings scan->times up to date with the tables' tries. Called with table_lock held.
void scan_tries(const run_tables& tables, try_scan* scan);
