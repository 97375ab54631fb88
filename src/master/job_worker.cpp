#include "master/job_worker.h"

#include "common/time_text.h"
#include "platform/console.h"
#include "remote/command_lines.h"

namespace {

// Runs the lines in order; false at the first whose result is not 0.
bool run_in_order(CommandRunner runner, const std::string* lines, int count) {
  for (int i = 0; i < count; ++i) {
    if (runner(lines[i]) != 0)
      return false;
  }
  return true;
}

void record(run_tables& tables, int job_index, int job_state, int host_state,
            bool failed) {
  std::lock_guard<std::mutex> hold(tables.table_lock);
  job_entry& job = tables.job_table[job_index];
  tables.host_table[job.host_index].state = host_state;
  job.state = job_state;
  job.failed = failed;
  if (job_state == JOB_WAITING) {
    job.host_name.clear();
    job.host_index = -1;
  }
  ++tables.updates;
  tables.table_changed.notify_one();
}

}  // namespace

void job_worker(run_tables& tables, int job_index, CommandRunner runner) {
  const job_entry& job = tables.job_table[job_index];
  std::string host;
  {
    std::lock_guard<std::mutex> hold(tables.table_lock);
    host = job.host_name;
  }

  int copied = runner(test_copy_line(job.exe_name, host));
  if (copied > 0) {
    // The host refused the program: drop the host, the job waits for another.
    record(tables, job_index, JOB_WAITING, HOST_INVALID, false);
    return;
  }

  // A negative result means no command could be started: no fault of the host.
  bool ok = copied == 0;
  if (ok && job.mode == MODE_NEW) {
    const std::string lines[] = {
        run_new_line(job.exe_name, job.input_name, job.output_name, host)};
    ok = run_in_order(runner, lines, 1);
  } else if (ok) {
    const std::string lines[] = {
        copy_input_line(job.input_name, host), copy_output_line(job.output_name, host),
        run_classic_line(job.exe_name, host), fetch_output_line(job.output_name, host)};
    ok = run_in_order(runner, lines, 4);
  }

  // Written before the host is freed, so it stands before the next job's
  // "Running" line on that host.
  if (ok)
    console_write("Job with outfile " + job.output_name + " completed at " + time_text() +
                  " \n");
  else
    console_write("*** ERROR in job_worker() - job with outfile " + job.output_name +
                  " failed at " + time_text() + " \n");
  record(tables, job_index, JOB_DONE, HOST_FREE, !ok);
}
