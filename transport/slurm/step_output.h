// The step's standard output: the command's bytes, then the status line "TOKEN
// STATUS\n" that the node's script writes once the command has ended (or "TOKEN
// folder\n", "TOKEN userns\n" when it could not run). TOKEN is made anew for each
// command, so no output of a command can stand for it; the line is taken out
// before the bytes are passed on. srun's own exit status says nothing: it is 0
// when the node failed under the step.
#pragma once

#include <cstddef>
#include <string>

struct step_output {
  std::string token;
  std::string tail;  // the last bytes, held until they cannot begin the status line
};

// Takes N more BYTES; appends to PASS those that are the command's for sure.
void take_output(step_output* out, const char* bytes, size_t n, std::string* pass);

enum class step_end_kind {
  NONE,       // no status line: the step ended before the command did, or never ran
  STATUS,     // the command ran and ended with status
  NO_FOLDER,  // the run's folder could not be made, or is not the user's
  NO_USERNS,  // the user namespace for /temp could not be made
};

struct step_end {
  step_end_kind kind = step_end_kind::NONE;
  int status = 255;
};

// At the end of the output: what the status line said, PASS getting the rest of
// the command's bytes (all held ones when there is no status line).
step_end finish_output(step_output* out, std::string* pass);
