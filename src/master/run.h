// RUN: runs the jobs of joblist.txt on the hosts of hostlist.txt and records the
// run in status.txt.
#pragma once

#include "master/job_worker.h"

// Returns 1 when every job completed, -1 when a file could not be opened or read,
// or any job failed or was not run.
int run();
int run_with(CommandRunner runner);
