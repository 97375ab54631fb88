// What an earlier run's log says, for RUN --resume: which jobs completed, and what
// their output files were once fetched.
#pragma once

#include <string>
#include <vector>

#include "platform/file_io.h"

struct earlier_run {
  // By job number - 1: the latest line of that job as written (with its LF, or
  // "" when it has none), its output name as the log shows it, and the stamp of
  // its output file when the line says completed (bytes -1 otherwise).
  std::vector<std::string> lines;
  std::vector<std::string> outputs;
  std::vector<file_stamp> completed;
};

// Reads the log. A last line cut short is left out, and *cut_line says so. False
// with *error set to the reason when the file cannot be read or is not a run log
// of this format.
bool read_earlier_run(const std::string& path, earlier_run* run, bool* cut_line,
                      std::string* error);

// False with *error set when a line of the log names a job that the job list does
// not have: its job number is not a valid job's, or that job has another output.
bool matches_job_list(const earlier_run& run, const std::string& path,
                      const std::vector<std::string>& valid_outputs, std::string* error);

// True when the log says job `number` completed with this output, and the output
// file is still as it was when it was fetched (same size, same time of writing).
bool done_in_earlier_run(const earlier_run& run, int number, const std::string& output_name);
