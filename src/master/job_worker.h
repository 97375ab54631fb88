// One job's remote sequence, run on a thread of its own.
#pragma once

#include <string>

#include "master/tables.h"

// Runs one command line and returns its result (run_command, or a stand-in).
using CommandRunner = int (*)(const std::string& line);

// Copies the job's program to its host (the copy tests the host), runs it in the
// job's mode, writes the completion or failure line, and records the outcome: the
// job goes back to waiting when the copy failed (and the host becomes invalid),
// else it is done and its host is free again.
void job_worker(run_tables& tables, int job_index, CommandRunner runner);
