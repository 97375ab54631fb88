// One job's remote sequence, run on a thread of its own.
#pragma once

#include <string>

#include "master/tables.h"
#include "remote/command_runner.h"

// Copies the job's program to its host (the copy tests the host), runs it in the
// job's mode, writes the completion or failure line, and records the outcome: the
// job goes back to waiting when the copy failed (and the host becomes invalid),
// else it is done and its host is free again. A command that the master itself
// could not run stops the run and blames no host; a stopped run fails the job.
void job_worker(run_tables& tables, int job_index, const command_runner& runner);
