#include "master/run.h"

#include "common/time_text.h"
#include "master/dispatch.h"
#include "master/setup.h"
#include "master/summary.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

const char kJobList[] = "joblist.txt";
const char kHostList[] = "hostlist.txt";
const char kStatusFile[] = "status.txt";

void report_error(const std::string& what) {
  console_write("*** ERROR in run() - " + what + " \n");
}

}  // namespace

int run_with(CommandRunner runner) {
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
  TextWriter* status = create_text_file(kStatusFile);
  if (!status) {
    close_file(job_fd);
    close_file(host_fd);
    report_error(std::string("unable to open status file ") + kStatusFile);
    return -1;
  }

  // The run's tables live for the whole process.
  static run_tables tables;
  WordReader jobs;
  jobs.fd = job_fd;
  WordReader hosts;
  hosts.fd = host_fd;
  SetupOutcome setup = set_up_run(tables, jobs, hosts, status);
  close_file(job_fd);
  close_file(host_fd);
  if (setup.result != SetupResult::OK) {
    bool job_list = setup.result == SetupResult::JOB_LIST_READ_ERROR;
    report_error(std::string("unable to read ") + (job_list ? "job list " : "host list ") +
                 (job_list ? kJobList : kHostList));
    close_text_file(status);
    return -1;
  }

  dispatch_jobs(tables, runner);
  write_summary(tables, status);
  if (!close_text_file(status)) {
    report_error(std::string("unable to write status file ") + kStatusFile);
    return -1;
  }
  return run_result(tables, setup.jobs_lost);
}

int run() {
  return run_with(run_command);
}
