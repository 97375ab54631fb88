#include "master/job_worker.h"

#include <algorithm>
#include <vector>

#include "common/shown.h"
#include "common/time_text.h"
#include "master/run_log.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "remote/command_lines.h"

namespace {

// The status with which the utilities say that a host cannot be used.
constexpr int HOST_UNUSABLE = 255;

// A result that says the master could not run the line at all: the interpreter
// did not start (-1), or it found no usable rcp (126, 127). An rsh line's 126 or
// 127 comes from the host's shell and is the job's.
bool is_local_fault(const command_line& line, int result) {
  return result == -1 || (line.utility == utility_kind::RCP && (result == 126 || result == 127));
}

void report_local_fault(run_tables& tables, const command_line& line, int result) {
  const std::string what = result == -1 ? "the command interpreter" : utility_name(line.utility);
  console_write("*** ERROR in job_worker() - the master could not run " + what + " (status " +
                std::to_string(result) + ") \n");
  stop_run(tables, stop_cause::LOCAL_FAULT, 0);
}

bool run_stopped(run_tables& tables) {
  std::lock_guard<std::mutex> hold(tables.table_lock);
  return tables.stop == stop_cause::SIGNAL || (tables.stop == stop_cause::HALT && tables.halt.now);
}

// How a job's lines ended.
enum class lines_outcome {
  COMPLETED,
  FAILED,
  TIMED_OUT,
  HOST_REFUSED,
  HOST_LOST,
  LOCAL_FAULT,
  STOPPED,
  OUTPUT_LINKED
};

// How the lines ended, and the status of the line that ended them.
struct lines_end {
  lines_outcome outcome = lines_outcome::COMPLETED;
  int status = 0;
};

// The worker's own flag, which the tables point at while it runs: giving up the
// job's host name, or a halt that stops the running jobs, sets it.
struct end_flag {
  run_tables& tables;
  int job_index;
  std::atomic<bool> set{false};

  end_flag(run_tables& t, int j) : tables(t), job_index(j) {
    std::lock_guard<std::mutex> hold(tables.table_lock);
    job_entry& job = tables.jobs[job_index];
    job.end_now = &set;
    // Given up between the start and now: nothing of it is to run.
    set = job.host_index >= 0 && tables.places[job.host_index].state == host_state::HOST_INVALID;
  }
  ~end_flag() {
    std::lock_guard<std::mutex> hold(tables.table_lock);
    tables.jobs[job_index].end_now = nullptr;
  }
  end_flag(const end_flag&) = delete;
  end_flag& operator=(const end_flag&) = delete;
};

// What a line is run for: the job's own lines give the status the log records;
// the check of the host after one of them reported it unusable does not.
enum class line_role { JOB, HOST_CHECK };

// Runs one line for the job and notes its start and result for the log.
int run_line(run_tables& tables, int job_index, const command_runner& runner,
             const command_line& line, double seconds, bool* timed_out, const end_flag& end_now,
             command_errors* errors, line_role role = line_role::JOB) {
  {
    std::lock_guard<std::mutex> hold(tables.table_lock);
    job_entry& job = tables.jobs[job_index];
    if (job.first_command_at < 0)
      job.first_command_at = unix_time_now();
  }
  *timed_out = false;
  int result = end_now.set ? -1 : runner(line.text, seconds, timed_out, &end_now.set, errors);
  if (role == line_role::HOST_CHECK)
    return result;
  std::lock_guard<std::mutex> hold(tables.table_lock);
  job_entry& job = tables.jobs[job_index];
  job.has_result = true;
  job.last_result = result;
  return result;
}

// A stopped run's commands were ended by the stop, a job whose host name was given
// up lost its host, and a line the master could not run says nothing of the host:
// each ends the job, whatever the line said.
bool ended_by_master(run_tables& tables, const command_line& line, int result,
                     const end_flag& end_now, lines_end* end) {
  if (run_stopped(tables)) {
    *end = {lines_outcome::STOPPED, result};
    return true;
  }
  if (end_now.set) {
    *end = {lines_outcome::HOST_LOST, result};
    return true;
  }
  if (is_local_fault(line, result)) {
    report_local_fault(tables, line, result);
    *end = {lines_outcome::LOCAL_FAULT, result};
    return true;
  }
  return false;
}

// A new-mode output is opened by the shell's ">OUT", which follows links: it is
// looked at just before the command and once the command has ended. What is left
// is the moment between the look and the shell's opening. False, with the line on
// the console, when a link leads to it.
bool output_is_own(const std::string& output, const char* when) {
  const char* link = link_refusal(links_on_path(output));
  if (link)
    console_write("*** ERROR in job_worker() - job with outfile " + shown(output) + " failed at " +
                  time_text() + ": " + when + " its command, output file " + shown(output) + " " +
                  link + " \n");
  return !link;
}

// The test copy, whose failure is the host's; then the job's commands in order,
// which share the run's time limit and stop at the first that does not end with
// 0. A command that reports the host unusable has the host checked with the test
// copy once more: a host that fails it was lost. The try's record gets the test
// copy's end, so that the report tells copying from running. `shell_output`, when
// not empty, is the output the commands' shell writes.
lines_end run_job_lines(run_tables& tables, int job_index, size_t try_index,
                        const command_runner& runner, const command_line& test_copy,
                        const std::vector<command_line>& commands, const end_flag& end_now,
                        const std::string& shell_output, command_errors* errors) {
  lines_end end;
  bool timed_out = false;
  int result = run_line(tables, job_index, runner, test_copy, 0, &timed_out, end_now, errors);
  if (ended_by_master(tables, test_copy, result, end_now, &end))
    return end;
  {
    std::lock_guard<std::mutex> hold(tables.table_lock);
    tables.tries[try_index].copied_at = unix_time_now();
  }
  if (result != 0)
    return {result > 0 ? lines_outcome::HOST_REFUSED : lines_outcome::FAILED, result};

  const double limit = tables.time_limit;
  double used = 0;
  for (const command_line& command : commands) {
    const double allowed = limit > 0 ? std::max(limit - used, 0.001) : 0;
    if (!shell_output.empty() && !output_is_own(shell_output, "before"))
      return {lines_outcome::OUTPUT_LINKED, 0};
    const double began = monotonic_now();
    result = run_line(tables, job_index, runner, command, allowed, &timed_out, end_now, errors);
    used += monotonic_now() - began;
    if (ended_by_master(tables, command, result, end_now, &end))
      return end;
    if (!shell_output.empty() && !output_is_own(shell_output, "after"))
      return {lines_outcome::OUTPUT_LINKED, result};
    if (timed_out)
      return {lines_outcome::TIMED_OUT, result};
    if (result == 0)
      continue;
    if (result != HOST_UNUSABLE)
      return {lines_outcome::FAILED, result};
    const int check = run_line(tables, job_index, runner, test_copy, 0, &timed_out, end_now, errors,
                               line_role::HOST_CHECK);
    if (ended_by_master(tables, test_copy, check, end_now, &end)) {
      end.status = result;
      return end;
    }
    return {check > 0 ? lines_outcome::HOST_LOST : lines_outcome::FAILED, result};
  }
  return {lines_outcome::COMPLETED, 0};
}

// A status that says the host could not run the job's command at all: its shell
// found no program or could not run it (127, 126), or ssh gave up (255), though
// the test copy had just passed.
bool host_could_not_run(int status) {
  return status == 126 || status == 127 || status == HOST_UNUSABLE;
}

// Counts the job's end against its host name: MAX_JOB_FAILURES_IN_ROW jobs in a
// row that the host could not run give the name up, every place of it. Any other
// end of a job breaks the row.
void count_against_host(run_tables& tables, const std::string& host, const lines_end& end) {
  bool given_up = false;
  {
    std::lock_guard<std::mutex> hold(tables.table_lock);
    auto name = tables.name_ids.find(host);
    if (name == tables.name_ids.end())
      return;
    int& row = tables.names[name->second].failures_in_row;
    if (end.outcome != lines_outcome::FAILED || !host_could_not_run(end.status)) {
      row = 0;
      return;
    }
    given_up = ++row == MAX_JOB_FAILURES_IN_ROW;
    if (given_up)
      invalidate_host_name(tables, host);
  }
  if (given_up)
    console_write("*** ERROR in job_worker() - host " + shown(host) + " failed " +
                  std::to_string(MAX_JOB_FAILURES_IN_ROW) + " jobs in a row (status " +
                  std::to_string(end.status) + ") and is no longer used \n");
}

// Notes how the try ended, for the run's picture, with its error lines when it
// did not complete.
void end_try(run_tables& tables, size_t try_index, const lines_end& end, error_tail* errors) {
  try_outcome shown_as = try_outcome::STOPPED;
  switch (end.outcome) {
    case lines_outcome::COMPLETED:
      shown_as = try_outcome::COMPLETED;
      break;
    case lines_outcome::FAILED:
      shown_as = try_outcome::FAILED;
      break;
    case lines_outcome::TIMED_OUT:
      shown_as = try_outcome::TIMED_OUT;
      break;
    case lines_outcome::HOST_REFUSED:
      shown_as = try_outcome::REFUSED;
      break;
    case lines_outcome::HOST_LOST:
      shown_as = try_outcome::LOST;
      break;
    case lines_outcome::OUTPUT_LINKED:
      shown_as = try_outcome::FAILED;
      break;
    case lines_outcome::LOCAL_FAULT:
    case lines_outcome::STOPPED:
      break;
  }
  std::lock_guard<std::mutex> hold(tables.table_lock);
  try_record& attempt = tables.tries[try_index];
  attempt.ended_at = unix_time_now();
  attempt.outcome = shown_as;
  attempt.status = end.status;
  if (shown_as != try_outcome::COMPLETED && !errors->text.empty() &&
      tables.error_tails.size() < MAX_ERROR_TAILS) {
    // Never moved once kept, so that the report reads them outside the lock.
    if (tables.error_tails.capacity() < MAX_ERROR_TAILS)
      tables.error_tails.reserve(MAX_ERROR_TAILS);
    attempt.error_tail = static_cast<int>(tables.error_tails.size());
    tables.error_tails.push_back(std::move(errors->text));
  }
}

// After a try that failed on a valid host: when the job has a try left (and the
// run goes on), notes the host's name as one it failed on and returns the number
// of the try that follows; else 0.
int next_try(run_tables& tables, int job_index, const std::string& host) {
  std::lock_guard<std::mutex> hold(tables.table_lock);
  job_entry& job = tables.jobs[job_index];
  if (job.failed_tries >= tables.retries || tables.stop != stop_cause::NONE)
    return 0;
  ++job.failed_tries;
  note_failed_name(tables, job_index, host);
  return job.failed_tries + 1;
}

// Records the job's end or its return to waiting. An end is in the log, durably,
// before the host goes to another job; its try is marked as the job's last.
void record(run_tables& tables, int job_index, size_t try_index, job_state job_now,
            host_state place_now, job_outcome outcome) {
  if (job_now == job_state::JOB_DONE) {
    // Only the log keeps the output's stamp, for a later --resume to compare.
    file_stamp stamp;
    if (outcome == job_outcome::COMPLETED && tables.log)
      stamp_of(tables.jobs[job_index].output_name, &stamp);
    {
      std::lock_guard<std::mutex> hold(tables.table_lock);
      job_entry& job = tables.jobs[job_index];
      job.outcome = outcome;
      job.ended_at = unix_time_now();
      job.output_stamp = stamp;
      tables.tries[try_index].ended_job = true;
    }
    log_job(tables, job_index);
  }
  std::lock_guard<std::mutex> hold(tables.table_lock);
  take_place_back(tables, job_index, job_now, place_now);
  ++tables.updates;
  tables.table_changed.notify_all();
}

// A try that failed on a valid host (a time limit counts): the job waits for its
// next try, or fails for good.
void end_failed_try(run_tables& tables, int job_index, size_t try_index, const std::string& host,
                    const lines_end& end, job_outcome outcome) {
  const std::string output = shown(tables.jobs[job_index].output_name);
  const int next = next_try(tables, job_index, host);
  if (next > 0) {
    console_write("*** ERROR in job_worker() - job with outfile " + output + " failed at " +
                  time_text() + "; try " + std::to_string(next) + " of " +
                  std::to_string(tables.retries + 1) + " follows \n");
  } else if (outcome == job_outcome::FAILED) {
    console_write("*** ERROR in job_worker() - job with outfile " + output + " failed at " +
                  time_text() + " \n");
  }
  count_against_host(tables, host, end);
  if (next > 0)
    record(tables, job_index, try_index, job_state::JOB_WAITING, host_state::HOST_FREE,
           job_outcome::NOT_RUN);
  else
    record(tables, job_index, try_index, job_state::JOB_DONE, host_state::HOST_FREE, outcome);
}

// The host refused the program: the host is dropped, and the job waits for another.
// On a terminal the console says so, where a file's console stays as it was: the
// host's "rcp:" line alone does not say that the job moved. Said by the try that
// drops the host, under the lock, so that it stands before the job's next
// "Running" line and a name whose places refuse at once is told of once.
void drop_refusing_host(run_tables& tables, int job_index, const std::string& host, int status) {
  std::lock_guard<std::mutex> hold(tables.table_lock);
  const job_entry& job = tables.jobs[job_index];
  const host_entry& place = tables.places[job.host_index];
  if (place.state != host_state::HOST_INVALID) {
    const std::string name = shown(host);
    const bool several = place.name_id >= 0 && tables.names[place.name_id].places.size() > 1;
    console_write_to_terminal("Host " + name + " was dropped at " + time_text() +
                              ": its test copy failed (status " + std::to_string(status) +
                              "); job " + shown(job.output_name) + " waits for another host" +
                              (several ? "; every place of " + name + " is given up" : "") + "\n");
  }
  take_place_back(tables, job_index, job_state::JOB_WAITING, host_state::HOST_INVALID);
  ++tables.updates;
  tables.table_changed.notify_all();
}

}  // namespace

void job_worker(run_tables& tables, int job_index, const command_runner& runner) {
  const job_entry& job = tables.jobs[job_index];
  std::string host;
  int moves;
  size_t try_index;
  {
    std::lock_guard<std::mutex> hold(tables.table_lock);
    job_entry& mine = tables.jobs[job_index];
    host = host_name_of(tables, mine);
    mine.last_host = host;
    ++mine.hosts_tried;
    moves = mine.moves;
    try_index = tables.tries.size();
    try_record attempt;
    attempt.job = job_index;
    attempt.place = mine.host_index;
    attempt.started_at = unix_time_now();
    tables.tries.push_back(attempt);
  }

  std::vector<command_line> commands;
  std::string shell_output;
  if (job.mode == job_mode::MODE_NEW) {
    commands = {run_new_line(job.exe_name, job.input_name, job.output_name, host)};
    shell_output = job.output_name;
  } else {
    commands = {copy_input_line(job.input_name, host), copy_output_line(job.output_name, host),
                run_classic_line(job.exe_name, host), fetch_output_line(job.output_name, host)};
  }
  const end_flag end_now(tables, job_index);
  command_errors errors;
  errors.label = {shown(job.output_name), shown(host)};
  const lines_end end =
      run_job_lines(tables, job_index, try_index, runner, test_copy_line(job.exe_name, host),
                    commands, end_now, shell_output, &errors);
  end_try(tables, try_index, end, &errors.tail);
  const std::string output = shown(job.output_name);
  switch (end.outcome) {
    case lines_outcome::HOST_REFUSED:
      drop_refusing_host(tables, job_index, host, end.status);
      return;
    case lines_outcome::HOST_LOST:
      console_write("*** ERROR in job_worker() - host " + shown(host) +
                    " was lost during job with outfile " + output + " at " + time_text() + " \n");
      if (moves < MAX_JOB_MOVES) {
        {
          std::lock_guard<std::mutex> hold(tables.table_lock);
          ++tables.jobs[job_index].moves;
        }
        // It runs again from its start on the next free host.
        record(tables, job_index, try_index, job_state::JOB_WAITING, host_state::HOST_INVALID,
               job_outcome::NOT_RUN);
        return;
      }
      console_write("*** ERROR in job_worker() - job with outfile " + output + " failed at " +
                    time_text() + " \n");
      record(tables, job_index, try_index, job_state::JOB_DONE, host_state::HOST_INVALID,
             job_outcome::FAILED);
      return;
    case lines_outcome::TIMED_OUT:
      console_write("*** ERROR in job_worker() - job with outfile " + output +
                    " passed its time limit of " + std::to_string(tables.time_limit) + " s at " +
                    time_text() + " \n");
      end_failed_try(tables, job_index, try_index, host, end, job_outcome::TIMED_OUT);
      return;
    case lines_outcome::COMPLETED:
      // Written before the host is freed, so it stands before the next job's
      // "Running" line on that host.
      console_write("Job with outfile " + output + " completed at " + time_text() + " \n");
      count_against_host(tables, host, end);
      record(tables, job_index, try_index, job_state::JOB_DONE, host_state::HOST_FREE,
             job_outcome::COMPLETED);
      return;
    case lines_outcome::FAILED:
      end_failed_try(tables, job_index, try_index, host, end, job_outcome::FAILED);
      return;
    case lines_outcome::OUTPUT_LINKED:
      // Says nothing of the host, and another try would meet the same link.
      record(tables, job_index, try_index, job_state::JOB_DONE, host_state::HOST_FREE,
             job_outcome::FAILED);
      return;
    case lines_outcome::LOCAL_FAULT:
    case lines_outcome::STOPPED: {
      std::lock_guard<std::mutex> hold(tables.table_lock);
      tables.jobs[job_index].stopped = true;
    }
      record(tables, job_index, try_index, job_state::JOB_DONE, host_state::HOST_FREE,
             job_outcome::FAILED);
      return;
  }
}
