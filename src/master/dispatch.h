// The second half of RUN: starts a worker for every job that has a host and hands
// free hosts to waiting jobs, until every job is done or no host is left for them.
#pragma once

#include "master/host_watch.h"
#include "master/job_worker.h"
#include "master/tables.h"

// With a watch, the host list is looked at again at least once a second, and jobs
// left with no valid place wait up to the watch's wait_seconds for one added.
void dispatch_jobs(run_tables& tables, const command_runner& runner, host_watch* watch = nullptr);
