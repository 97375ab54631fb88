// The run log: a tab-separated table, one line per valid job, for scripts.
#pragma once

#include <string>

#include "master/tables.h"

// The first line, with its LF.
std::string run_log_header();
// The line of the job numbered `number` among the valid jobs (from 1), with its LF.
std::string run_log_line(int number, const job_entry& job);

// Writes the line of job_table[index] once, at once. Takes table_lock to read it.
void log_job(run_tables& tables, int index);
