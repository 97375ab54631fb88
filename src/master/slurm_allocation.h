// What a Slurm allocation gives a run, read from the words Slurm sets for the job:
// its nodes (SLURM_JOB_NODELIST, in Slurm's hostlist form), the tasks of each
// (SLURM_TASKS_PER_NODE), and from those the run's places. Pure text work; the
// environment is read by slurm_run.h.
#pragma once

#include <string>
#include <vector>

// Names past this many in one hostlist, or tasks past it in one allocation, are
// taken for a mistyped list rather than expanded.
constexpr long long MOST_SLURM_NAMES = 1000000;

// Threads of one srun step on the master's side, measured on Slurm 22.05 (Threads
// in /proc/PID/status, a step with its standard input forwarded): the process
// limit counts each.
constexpr int SRUN_THREADS = 4;

// Steps each job still to run makes, by mode, and each node's one for the clean-up.
constexpr int NEW_JOB_STEPS = 2;
constexpr int CLASSIC_JOB_STEPS = 5;
constexpr int CLEANUP_STEPS_PER_NODE = 1;

// "n[1-3,5],gpu[01-02]" -> n1 n2 n3 n5 gpu01 gpu02: comma-separated entries, each
// a name with bracketed parts of numbers and ranges; a range is as wide as its
// first number ("[08-10]": 08 09 10); several bracketed parts give every
// combination, the last part running fastest. False, *nodes unchanged, for text
// that is not such a list.
bool expand_hostlist(const std::string& list, std::vector<std::string>* nodes);

// "4(x2),2" -> 4 4 2. False, *counts unchanged, for text that is not of that form.
bool parse_tasks_per_node(const std::string& text, std::vector<int>* counts);

// Each node once per task, round by round (n1 n2 n3 n1 n2 n3 n1 ...), so that the
// first jobs spread over the nodes. counts has one entry per node.
std::vector<std::string> places_round_robin(const std::vector<std::string>& nodes,
                                            const std::vector<int>& counts);

// The steps a run makes: its jobs still to run by mode, and the clean-up.
long long slurm_steps(long long new_jobs, long long classic_jobs, long long nodes);

// MaxStepCount's value in the text of `scontrol show config`; false when no line
// gives it as a whole number.
bool parse_max_step_count(const std::string& config, long long* count);
