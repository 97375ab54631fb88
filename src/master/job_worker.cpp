#include "master/job_worker.h"

#include "common/shown.h"
#include "common/time_text.h"
#include "platform/console.h"
#include "remote/command_lines.h"

namespace {

// The utility a command line starts: its first word.
std::string utility_of(const std::string& line) {
  return line.substr(0, line.find(' '));
}

// A result that says the master could not run the line at all: the interpreter
// did not start (-1), or it found no usable rcp (126, 127). An rsh line's 126 or
// 127 comes from the host's shell and is the job's.
bool is_local_fault(const std::string& line, int result) {
  return result == -1 || (utility_of(line) == "rcp" && (result == 126 || result == 127));
}

void report_local_fault(run_tables& tables, const std::string& line, int result) {
  const std::string what = result == -1 ? "the command interpreter" : utility_of(line);
  console_write("*** ERROR in job_worker() - the master could not run " + what + " (status " +
                std::to_string(result) + ") \n");
  stop_run(tables, STOP_LOCAL_FAULT, 0);
}

bool run_stopped(run_tables& tables) {
  std::lock_guard<std::mutex> hold(tables.table_lock);
  return tables.stop == STOP_SIGNAL;
}

void record(run_tables& tables, int job_index, JobState job_state, HostState host_state,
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
  tables.table_changed.notify_all();
}

enum class Outcome { COMPLETED, FAILED, HOST_REFUSED, LOCAL_FAULT, STOPPED };

// Runs the lines in order and stops at the first that does not end with 0. The
// first line is the test copy, whose failure is the host's.
Outcome run_lines(run_tables& tables, CommandRunner runner, const std::string* lines,
                  int count) {
  for (int i = 0; i < count; ++i) {
    int result = runner(lines[i]);
    // A stopped run's commands were ended by the stop: say nothing of the host.
    if (run_stopped(tables))
      return Outcome::STOPPED;
    if (is_local_fault(lines[i], result)) {
      report_local_fault(tables, lines[i], result);
      return Outcome::LOCAL_FAULT;
    }
    if (result != 0)
      return i == 0 && result > 0 ? Outcome::HOST_REFUSED : Outcome::FAILED;
  }
  return Outcome::COMPLETED;
}

}  // namespace

void job_worker(run_tables& tables, int job_index, CommandRunner runner) {
  const job_entry& job = tables.job_table[job_index];
  std::string host;
  {
    std::lock_guard<std::mutex> hold(tables.table_lock);
    host = job.host_name;
  }

  std::string lines[5];
  int count = 0;
  lines[count++] = test_copy_line(job.exe_name, host);
  if (job.mode == MODE_NEW) {
    lines[count++] = run_new_line(job.exe_name, job.input_name, job.output_name, host);
  } else {
    lines[count++] = copy_input_line(job.input_name, host);
    lines[count++] = copy_output_line(job.output_name, host);
    lines[count++] = run_classic_line(job.exe_name, host);
    lines[count++] = fetch_output_line(job.output_name, host);
  }

  Outcome outcome = run_lines(tables, runner, lines, count);
  if (outcome == Outcome::HOST_REFUSED) {
    // The host refused the program: drop the host, the job waits for another.
    record(tables, job_index, JOB_WAITING, HOST_INVALID, false);
    return;
  }

  // Written before the host is freed, so it stands before the next job's
  // "Running" line on that host.
  const std::string output = shown(job.output_name);
  if (outcome == Outcome::COMPLETED)
    console_write("Job with outfile " + output + " completed at " + time_text() + " \n");
  else if (outcome == Outcome::FAILED)
    console_write("*** ERROR in job_worker() - job with outfile " + output + " failed at " +
                  time_text() + " \n");
  record(tables, job_index, JOB_DONE, HOST_FREE, outcome != Outcome::COMPLETED);
}
