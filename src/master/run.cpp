#include "master/run.h"

#include <vector>

#include "common/shown.h"
#include "common/time_text.h"
#include "master/dispatch.h"
#include "master/run_log.h"
#include "master/setup.h"
#include "master/summary.h"
#include "platform/console.h"
#include "platform/stop_signals.h"

namespace {

const char kJobList[] = "joblist.txt";
const char kHostList[] = "hostlist.txt";
const char kStatusFile[] = "status.txt";

// The run's tables live for the whole process.
run_tables& the_tables() {
  static run_tables* tables = new run_tables;
  return *tables;
}

void stop_on_signal(int signal) {
  stop_run(the_tables(), STOP_SIGNAL, signal);
}

void report_error(const std::string& what) {
  console_write("*** ERROR in run() - " + what + " \n");
}

}  // namespace

int run(CommandRunner runner, const RunSettings& settings) {
  // Before any worker exists, so that every thread leaves the signals to the watcher.
  if (!watch_stop_signals(stop_on_signal))
    report_error("unable to watch for Ctrl-C; a stopped run ends at once");
  console_write("Starting master for remote runs at " + time_text() + "... \n");
  console_write("  >>> Ctrl-C to break-out <<< \n");

  int job_fd = open_for_reading(kJobList);
  if (job_fd < 0) {
    report_error(std::string("unable to open job list ") + kJobList);
    return -1;
  }
  int host_fd = open_for_reading(kHostList);
  if (host_fd < 0) {
    close_file(job_fd);
    report_error(std::string("unable to open host list ") + kHostList);
    return -1;
  }
  TextWriter* log = nullptr;
  if (!settings.log_file.empty()) {
    log = create_log_file(settings.log_file);
    if (!log) {
      close_file(job_fd);
      close_file(host_fd);
      report_error("unable to open log file " + shown(settings.log_file));
      return -1;
    }
  }
  TextWriter* status = create_text_file(kStatusFile);
  if (!status) {
    close_file(job_fd);
    close_file(host_fd);
    if (log)
      close_text_file(log);
    report_error(std::string("unable to open status file ") + kStatusFile);
    return -1;
  }

  run_tables& tables = the_tables();
  tables.time_limit = settings.time_limit;
  tables.log = log;
  if (log)
    text_write(log, run_log_header());
  std::vector<std::string> run_files = {kJobList, kHostList, kStatusFile};
  if (log)
    run_files.push_back(settings.log_file);
  WordReader jobs;
  jobs.fd = job_fd;
  WordReader hosts;
  hosts.fd = host_fd;
  SetupOutcome setup = set_up_run(tables, jobs, hosts, status, run_files);
  close_file(job_fd);
  close_file(host_fd);
  if (setup.result != SetupResult::OK) {
    bool job_list = setup.result == SetupResult::JOB_LIST_READ_ERROR;
    report_error(std::string("unable to read ") + (job_list ? "job list " : "host list ") +
                 (job_list ? kJobList : kHostList));
    close_text_file(status);
    if (log)
      close_text_file(log);
    return -1;
  }

  dispatch_jobs(tables, runner);
  // Jobs that ended have their lines already; the rest never ran.
  for (int i = 0; i < tables.job_count; ++i)
    log_job(tables, i);
  bool log_written = !log || close_text_file(log);
  tables.log = nullptr;
  if (!log_written)
    report_error("unable to write log file " + shown(settings.log_file));
  StopCause stop;
  int stop_signal;
  {
    std::lock_guard<std::mutex> hold(tables.table_lock);
    stop = tables.stop;
    stop_signal = tables.stop_signal;
  }
  if (stop == STOP_SIGNAL)
    report_error("stopped by signal " + std::to_string(stop_signal));
  write_summary(tables, status);
  bool status_written = close_text_file(status);
  if (!status_written)
    report_error(std::string("unable to write status file ") + kStatusFile);

  if (stop == STOP_SIGNAL)
    return 128 + stop_signal;
  if (!status_written || !log_written || stop == STOP_LOCAL_FAULT || console_lost_output())
    return -1;
  return run_result(tables, setup.jobs_lost);
}
