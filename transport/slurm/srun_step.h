// What a Slurm adapter asks srun for: one step on one node of the allocation,
// running a small /bin/sh there that makes the run's folder on the node, runs the
// command in it and sends back the command's exit status in band, after its
// standard output (step_output.h). No shell runs on this side: every word is an
// argument of its own.
#pragma once

#include <string>
#include <vector>

// TASKVANE_SLURM_TEMP: how /temp is had on the nodes.
enum class temp_kind {
  PRIVATE,  // the run's folder's temp/ bound on /temp in a user namespace (default)
  SITE,     // the node's own /temp ("site")
};

// The run the commands are of: the allocation, the master and how /temp is had.
struct slurm_run {
  std::string job;     // SLURM_JOB_ID
  std::string master;  // "PID.START", from TASKVANE_MASTER
  temp_kind temp = temp_kind::PRIVATE;
};

// The run from the values of SLURM_JOB_ID, TASKVANE_MASTER and
// TASKVANE_SLURM_TEMP (nullptr: unset). False with PROBLEM, the rest of the
// adapter's line, when one is missing or malformed.
bool slurm_run_from(const char* job, const char* master, const char* temp, slurm_run* run,
                    std::string* problem);

// The run's folder on every node: "/tmp/taskvane-JOB-PID.START".
std::string run_folder(const slurm_run& run);

// PATH on the node as a copy opens it, outside the namespace: "/temp" and what is
// below it is the run's folder's temp/ unless the site's /temp is used.
std::string node_path(const slurm_run& run, const std::string& path);

// What the step does with COMMAND, a line for the node's /bin/sh.
enum class step_kind {
  COPY,     // runs it in the run's folder, as a copy needs no /temp of its own
  COMMAND,  // runs it there with /temp as the run says
  CLEAN,    // ends the run's processes left on the node and removes its folder
            // (COMMAND: the master's PID.START)
};

// srun's words for the step: "srun --jobid=JOB --overlap -N1 -n1 -w NODE ...
// /bin/sh -c SCRIPT sh TOKEN FOLDER KIND COMMAND".
std::vector<std::string> step_argv(const slurm_run& run, const std::string& node,
                                   const std::string& token, step_kind kind,
                                   const std::string& command);

// The line an adapter writes when the node cannot make the user namespace.
std::string no_namespace_reason();
