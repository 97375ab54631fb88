// The second half of RUN: starts a worker for every job that has a host and hands
// free hosts to waiting jobs, until every job is done or no host is left for them.
#pragma once

#include "master/host_watch.h"
#include "master/job_worker.h"
#include "master/tables.h"

// With a watch, the host list is looked at again at least once a second.
void dispatch_jobs(run_tables& tables, const command_runner& runner, host_watch* watch = nullptr);
