/*
 * Ties a run to the Slurm allocation it was started in. prepare_slurm_run comes first: it fills
 * the job from the environment and puts the adapters on PATH. within_step_budget needs that job
 * and the filled job table, and compares the steps to come with Slurm's limit. clean_up_nodes runs
 * at the end over the job's nodes, sharing them among threads. Preparation reports a failure
 * through *error, the later two on the console.
 */
#include "master/slurm_run.h"

#include <atomic>

#include "common/names.h"
#include "common/shown.h"
#include "master/slurm_allocation.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/installed_adapters.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace {

const char OUTSIDE[] = "--slurm runs inside a Slurm allocation (salloc or sbatch): ";

// The value of a variable Slurm sets for the job; false with *error when unset or empty.
bool slurm_value(const char* name, std::string* value, std::string* error) {
  if (environment_value(name, value) && !value->empty())
    return true;
  *error = std::string(OUTSIDE) + name + " is not set";
  return false;
}

// The clean-up's one command line, kept here alone so that it follows the adapters.
std::string clean_up_line(const std::string& node) {
  return "rsh --taskvane-clean " + node;
}

// The nodes share the clean-up: each thread takes the next one.
struct clean_up_work {
  // The list is only read while the threads run; the counter is the one thing they change.
  const std::vector<std::string>* nodes = nullptr;
  std::atomic<size_t> next{0};
};

void clean_up_body(void* argument) {
  clean_up_work& work = *static_cast<clean_up_work*>(argument);
  // The atomic increment hands each index to exactly one thread, and a thread stops at the first
  // index past the end. A failed node is reported and the loop goes on, so one bad node does not
  // keep the others from being cleaned.
  for (size_t i; (i = work.next++) < work.nodes->size();) {
    const std::string& node = (*work.nodes)[i];
    const int status = run_command(clean_up_line(node));
    if (status != 0)
      console_write("*** ERROR in run() - the clean-up of node " + shown(node) +
                    " ended with status " + std::to_string(status) + " \n");
  }
}

constexpr int CLEAN_UP_THREADS = 16;

}  // namespace

// PATH is changed last, so a refused run leaves it alone. *job may be partly filled when this
// returns false.
bool prepare_slurm_run(bool watch_hosts, slurm_job* job, std::string* error) {
  if (!slurm_runs_here()) {
    *error = std::string(OUTSIDE) + "Slurm does not run on Windows";
    return false;
  }
  if (watch_hosts) {
    *error = std::string(OUTSIDE) +
             "its places are the allocation's, and --watch-hosts has no host list to watch";
    return false;
  }
  std::string node_list, tasks;
  if (!slurm_value("SLURM_JOB_ID", &job->id, error) ||
      !slurm_value("SLURM_JOB_NODELIST", &node_list, error) ||
      !slurm_value("SLURM_TASKS_PER_NODE", &tasks, error))
    return false;
  std::vector<int> counts;
  if (!expand_hostlist(node_list, &job->nodes)) {
    *error =
        std::string(OUTSIDE) + "SLURM_JOB_NODELIST " + shown(node_list) + " is not a list of nodes";
    return false;
  }
  if (!parse_tasks_per_node(tasks, &counts)) {
    *error = std::string(OUTSIDE) + "SLURM_TASKS_PER_NODE " + shown(tasks) +
             " is not a list of task counts";
    return false;
  }
  // Counts belong to nodes by position, and places_round_robin stops at the shorter list, so a
  // mismatch let through here would silently lose nodes or tasks.
  if (counts.size() != job->nodes.size()) {
    *error = std::string(OUTSIDE) + "SLURM_TASKS_PER_NODE " + shown(tasks) + " counts " +
             std::to_string(counts.size()) + " nodes, and SLURM_JOB_NODELIST " + shown(node_list) +
             " names " + std::to_string(job->nodes.size());
    return false;
  }
  job->places = places_round_robin(job->nodes, counts);
  // A text such as "0(x2)" is well formed and matches two nodes, yet leaves nowhere to run a job.
  if (job->places.empty()) {
    *error = std::string(OUTSIDE) + "SLURM_TASKS_PER_NODE " + shown(tasks) + " gives no task";
    return false;
  }
  const std::string adapters = slurm_adapters_folder();
  if (adapters.empty()) {
    *error =
        "--slurm needs the Slurm adapters rcp and rsh of libexec/taskvane/slurm beside taskvane's "
        "folder, and they are not there";
    return false;
  }
  if (!put_first_on_path(adapters)) {
    *error = "unable to put the Slurm adapters first on PATH";
    return false;
  }
  return true;
}

// Ten new jobs, two classic ones and three nodes need 2 * 10 + 5 * 2 + 3 = 33 steps. The clean-up
// is counted for all nodes, even when no job is left to run.
long long steps_needed(const run_tables& tables, const slurm_job& job) {
  long long new_jobs = 0, classic_jobs = 0;
  for (const job_entry& entry : tables.jobs) {
    // Done in the earlier run a resumed one reads: nothing of it runs again.
    if (entry.outcome == job_outcome::COMPLETED)
      continue;
    if (entry.mode == job_mode::MODE_NEW)
      ++new_jobs;
    else
      ++classic_jobs;
  }
  return slurm_steps(new_jobs, classic_jobs, static_cast<long long>(job.nodes.size()));
}

bool within_step_budget(const run_tables& tables, const slurm_job& job) {
  const char command[] = "scontrol show config";
  std::string config;
  const int status = run_command_for_output(command, 60, &config);
  long long allowed = 0;
  // The status is tested first, so the output of a failed command is never parsed, and the message
  // can tell a failed command from one that gave no usable count.
  if (status != 0 || !parse_max_step_count(config, &allowed)) {
    console_write(
        std::string("*** ERROR in main() - unable to learn the allocation's ") +
        "MaxStepCount: " + command +
        (status != 0 ? " ended with status " + std::to_string(status) : std::string(" gave none")) +
        " \n");
    return false;
  }
  const long long needed = steps_needed(tables, job);
  // Needing exactly the allowed number is still within the budget.
  if (needed <= allowed)
    return true;
  console_write("*** ERROR in main() - this batch needs " + std::to_string(needed) +
                " Slurm steps, and the allocation allows " + std::to_string(allowed) +
                " (MaxStepCount) \n");
  return false;
}

void clean_up_nodes(const slurm_job& job) {
  // A name no command line may carry never took a place either.
  std::vector<std::string> nodes;
  for (const std::string& node : job.nodes) {
    if (is_allowed_host_name(node))
      nodes.push_back(node);
  }
  // A stop by a signal has ended every command, and starts none: this one is ours.
  allow_commands_again();
  // The threads use this object and the list above through pointers, so all of them must be joined
  // before this function returns.
  clean_up_work work;
  work.nodes = &nodes;
  std::vector<thread_handle*> threads;
  // Counting starts at 1 because the calling thread works too: 3 nodes start 2 more threads, 40
  // nodes start 15. A thread that fails to start only makes the work slower, as the caller takes
  // whatever nodes remain.
  for (size_t i = 1; i < nodes.size() && i < CLEAN_UP_THREADS; ++i) {
    thread_handle* thread = start_thread(clean_up_body, &work);
    if (thread)
      threads.push_back(thread);
  }
  clean_up_body(&work);
  for (thread_handle* thread : threads)
    join_thread(thread);
}
