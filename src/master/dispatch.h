// The second half of RUN: starts a worker for every job that has a host and hands
// free hosts to waiting jobs, until every job is done or no host is left for them.
#pragma once

#include "master/job_worker.h"
#include "master/tables.h"

void dispatch_jobs(run_tables& tables, command_runner runner);
