// The assignment pass of the dispatch loop: free places to waiting jobs.
#pragma once

#include "master/tables.h"

// What one assignment pass found.
struct pass_result {
  bool all_done = true;
  bool gave_any = false;
  int left_waiting = 0;  // jobs that found no free host
};

// Gives each job that waits, in job order, the first free place in host-list order
// that suits it: a classic-mode job none of a name with a classic job on it, and
// a job that failed on some name a place of another name, or waits for one while
// such a name has a valid place. Called with table_lock held.
pass_result assignment_pass(run_tables& tables);
