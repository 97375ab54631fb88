// Running one step: srun started with our standard error split (srun_words.h) and
// its standard output freed of the status line (step_output.h), the stop signals
// passed on to srun, which ends the step on the node.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "slurm/step_output.h"

struct step_result {
  bool started = false;  // srun could be started; else errno in error
  int error = 0;
  int srun_status = 255;
  step_end end;
  std::vector<std::string> srun_lines;
};

// A token for one command: 32 random hexadecimal digits. False when the system
// gives no random bytes.
bool make_token(std::string* token);

// Runs ARGV with IN as its standard input (a descriptor; -1: ours) and TOKEN's
// status line taken out of its output, whose other bytes go to ON_OUTPUT (false
// from it: the rest is read and dropped). The command's standard error goes to
// ours as it comes.
step_result run_step(const std::vector<std::string>& argv, const std::string& token, int in,
                     const std::function<bool(const char*, size_t)>& on_output);

// The step's end for the adapter TOOL ("rcp", "rsh") on NODE: the command's own
// status, or 255 and the one line "TOOL: NODE: REASON" on standard error. FOLDER
// is the run's folder on the node, for the line when it cannot be made.
int report_step(const char* tool, const std::string& node, const std::string& folder,
                const step_result& result);
