// RUN --slurm: a run whose places are a Slurm allocation's, whose commands reach
// the nodes through the Slurm adapters (first on the commands' PATH), within the
// allocation's step budget, and that cleans every node of it when it ends.
#pragma once

#include <string>
#include <vector>

#include "master/tables.h"

struct slurm_job {
  std::string id;                   // SLURM_JOB_ID
  std::vector<std::string> nodes;   // each node once, in SLURM_JOB_NODELIST's order
  std::vector<std::string> places;  // each node once per task, round-robin
};

// Checked before anything is opened: the system, the other options, the allocation
// as the environment gives it, and the Slurm adapters. Fills *job and puts the
// adapters first on PATH; false with *error set to the reason.
bool prepare_slurm_run(bool watch_hosts, slurm_job* job, std::string* error);

// The steps the jobs of the table still to run will make, with the clean-up.
long long steps_needed(const run_tables& tables, const slurm_job& job);

// Asks Slurm for the allocation's MaxStepCount and says on the console when the
// run needs more steps, or when the count could not be learnt; false then.
bool within_step_budget(const run_tables& tables, const slurm_job& job);

// One command per node that removes this master's folder there: the
// adapters' `rsh --taskvane-clean NODE`. A run stopped by a signal cleans up too.
void clean_up_nodes(const slurm_job& job);
