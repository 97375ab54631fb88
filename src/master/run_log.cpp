#include "master/run_log.h"

#include <stdio.h>

#include "common/shown.h"

namespace {

std::string with_millis(double value) {
  char text[64];
  snprintf(text, sizeof text, "%.3f", value);
  return text;
}

const char* outcome_word(JobOutcome outcome) {
  switch (outcome) {
    case OUTCOME_COMPLETED:
      return "completed";
    case OUTCOME_FAILED:
      return "failed";
    case OUTCOME_TIMED_OUT:
      return "timed out";
    case OUTCOME_NOT_RUN:
      break;
  }
  return "not run";
}

}  // namespace

std::string run_log_header() {
  return "job\toutfile\thost\tstart\tseconds\thosts_tried\tstatus\toutcome\n";
}

std::string run_log_line(int number, const job_entry& job) {
  const bool started = job.first_command_at >= 0;
  // Escaped as on the console: a tab or line break in a name would break the table.
  std::string line =
      std::to_string(number) + "\t" + shown(job.output_name) + "\t" + shown(job.last_host);
  line += "\t" + (started ? with_millis(job.first_command_at) : std::string());
  line += "\t" + (started && job.ended_at >= job.first_command_at
                      ? with_millis(job.ended_at - job.first_command_at)
                      : std::string());
  line += "\t" + std::to_string(job.hosts_tried);
  line += "\t" + (job.has_result ? std::to_string(job.last_result) : std::string());
  line += "\t" + std::string(outcome_word(job.outcome)) + "\n";
  return line;
}

void log_job(run_tables& tables, int index) {
  if (!tables.log)
    return;
  std::string line;
  {
    std::lock_guard<std::mutex> hold(tables.table_lock);
    job_entry& job = tables.job_table[index];
    if (job.logged)
      return;
    job.logged = true;
    line = run_log_line(index + 1, job);
  }
  text_write(tables.log, line);
}
