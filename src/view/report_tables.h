// The run report's tables: the jobs that did not complete and those set-up did
// not take, the jobs per outcome, each place's busy share of the wall time and
// the longest jobs.
#pragma once

#include <string>
#include <vector>

#include "view/run_report.h"

// What did not complete: the jobs whose last try failed, timed out, was stopped or
// lost its host, or that never ran; and the groups of the job list that set-up
// did not take, with the reason status.txt gives.
void put_not_completed(const run_report& report, std::string* page);

// The jobs per outcome, each place's busy share (`busy`: its seconds, by place)
// and the longest jobs.
void put_tables(const run_report& report, const std::vector<double>& busy, std::string* page);
