// RUN: runs the jobs of joblist.txt on the hosts of hostlist.txt and records the
// run in status.txt.
#pragma once

#include <string>
#include <vector>

#include "master/run_view.h"
#include "master/slurm_run.h"
#include "master/tables.h"
#include "remote/command_runner.h"

// What the options after the word RUN ask for; the defaults are a plain run.
struct run_settings {
  int time_limit = 0;          // seconds a job's commands may take after its test copy
  int retries = 0;             // further tries of a job that failed, each on another host
  std::string log_file;        // the run log to write; empty: none
  bool resume = false;         // log_file is an earlier run's log: skip what it completed
  bool progress = true;        // a live line on a terminal
  std::string report_file;     // the run's picture, an HTML page; empty: none
  int max_jobs = MAX_JOBS;     // valid jobs the run takes at most
  int max_places = MAX_HOSTS;  // host places (lines of the host list) it takes at most
  halt_rule halt;              // when failed jobs halt the run
  bool watch_hosts = false;    // the host list is read again while the run is on

  bool max_places_given = false;  // --max-hosts was given
  bool slurm = false;             // the places are a Slurm allocation's (slurm_run.h)
  slurm_job allocation;           // with slurm: what the allocation gives
};

// Returns 1 when every valid job completed; -1 when a file could not be opened,
// read or written, a valid job failed or was not run, the master could not run
// its commands, or the console lost messages or a view could not do its part;
// 128 + N when signal N stopped it. The views are drawn while the jobs run;
// without any, the console's messages and the status file are all there is.
int run(const command_runner& runner, const run_settings& settings,
        const std::vector<run_view>& views = {});
