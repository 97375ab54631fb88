// rsh NODE COMMAND...
// rsh --taskvane-clean NODE
// Runs COMMAND (its words joined by blanks, for the node's /bin/sh) on NODE of the
// allocation, as one srun step, in the run's folder on the node, /temp as
// TASKVANE_SLURM_TEMP says (slurm/srun_step.h). Standard input, standard output
// and the command's exit status pass through; 255 and one line "rsh: NODE: REASON"
// when no status came back. Stopped by SIGHUP, SIGINT or SIGTERM, or when the
// master that started it goes (ssh/master_watch.h), it has srun end the step,
// which ends the command on the node. --taskvane-clean ends what is left of the
// run's commands on NODE (an rsh killed outright with its srun leaves them) and
// removes the run's folder there, nothing of another run's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/descriptor.h"
#include "slurm/srun_step.h"
#include "slurm/step_run.h"
#include "ssh/local_file.h"
#include "ssh/master_watch.h"
#include "ssh/operands.h"
#include "ssh/ssh_process.h"

namespace {

constexpr char CLEAN_OPTION[] = "--taskvane-clean";

}  // namespace

int main(int argc, char** argv) {
  prepare_standard_fds();
  watch_master();
  std::vector<std::string> words(argv + 1, argv + argc);
  const bool clean = words.size() == 2 && words[0] == CLEAN_OPTION;
  rsh_args args;
  if (clean) {
    args.host = words[1];
  } else if (!parse_rsh_args(words, &args)) {
    std::fprintf(stderr, "usage: rsh NODE COMMAND...\n       rsh %s NODE\n", CLEAN_OPTION);
    return 2;
  }
  slurm_run run;
  std::string problem;
  // NOLINTBEGIN(concurrency-mt-unsafe): read once, before srun starts
  if (!slurm_run_from(std::getenv("SLURM_JOB_ID"), std::getenv("TASKVANE_MASTER"),
                      std::getenv("TASKVANE_SLURM_TEMP"), &run, &problem)) {
    // NOLINTEND(concurrency-mt-unsafe)
    std::fprintf(stderr, "rsh: %s\n", problem.c_str());
    return 2;
  }
  std::string token;
  if (!make_token(&token)) {
    std::fprintf(stderr, "rsh: no random bytes for the step's token\n");
    return 255;
  }
  std::string command;
  for (const std::string& w : args.command)
    command += (command.empty() ? "" : " ") + w;
  if (clean) {
    // The folder of the run and nothing else: a removal writes nothing of its own.
    const int null_in = open_null_device(false);
    const step_result r = run_step(step_argv(run, args.host, token, step_kind::CLEAN, run.master),
                                   token, null_in, [](const char*, size_t) { return true; });
    if (null_in >= 0)
      close_descriptor(null_in);
    return report_step("rsh", args.host, run_folder(run), r);
  }
  const step_result r =
      run_step(step_argv(run, args.host, token, step_kind::COMMAND, command), token, -1,
               [](const char* bytes, size_t n) { return write_all(1, bytes, n); });
  return report_step("rsh", args.host, run_folder(run), r);
}
