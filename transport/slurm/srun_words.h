// srun's standard error carries the command's own and srun's (and slurmstepd's)
// words. The command's pass on as they come; srun's are held: they are the reason
// of the adapter's line when no status came back, and dropped when one did (a
// stopped step's "Job step aborted", "task 0: Terminated" and the like).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct srun_stderr {
  std::string line;                     // the line so far, while it may still be one of srun's
  bool passing = false;                 // the line so far is the command's: its bytes pass at once
  std::vector<std::string> srun_lines;  // without their line breaks
};

// Takes N more BYTES; appends to PASS those of the command's lines.
void take_stderr(srun_stderr* err, const char* bytes, size_t n, std::string* pass);

// At the end: a last line without a line break is the command's or srun's too.
void finish_stderr(srun_stderr* err, std::string* pass);

// The reason for a step that sent back no status, out of srun's LINES: its first
// error that is not a task's own end ("srun: error: node2: task 0: ..."), else its
// last line; without any, what srun's STATUS says.
std::string srun_reason(const std::vector<std::string>& lines, int status);
