// The summary section that ends the status file.
#pragma once

#include "master/tables.h"
#include "platform/text_file.h"

// One line per host in host-list order, one line per job that did not complete,
// an empty line and the count of valid jobs.
void write_summary(const run_tables& tables, text_writer* status);

// 1 when every stored job completed and none was lost at set-up, else -1.
int run_result(const run_tables& tables, int jobs_lost);
