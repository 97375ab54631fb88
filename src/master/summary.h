// The summary section that ends the status file.
#pragma once

#include "master/tables.h"
#include "platform/text_file.h"

// One line per host in host-list order, one line per job that did not complete,
// an empty line and the count of valid jobs.
void write_summary(const run_tables& tables, text_writer* status);

// 1 when the job list held at least one job and every one of them completed,
// else -1: a job set-up did not take (not valid, cut short, past the limit) was
// not run, and a batch that ran nothing is no success.
int run_result(const run_tables& tables, int jobs_read);
