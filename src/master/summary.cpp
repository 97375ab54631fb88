/*
 * Reports how a batch ended, as text for the status file and as one result number, both resting on
 * the same test of a completed job.
 */
#include "master/summary.h"

#include "common/shown.h"

namespace {

// JOB_DONE alone is not enough, since a failed job reaches that state too.
bool completed(const job_entry& job) {
  return job.state == job_state::JOB_DONE && !job_failed(job);
}

}  // namespace

void write_summary(const run_tables& tables, text_writer* status) {
  for (int h = 0; h < host_count(tables); ++h) {
    const host_entry& host = tables.places[h];
    text_write(status, shown(host.name) + (host.state == host_state::HOST_INVALID
                                               ? " is not a valid host.\n"
                                               : " is a valid host.\n"));
  }
  for (int i = 0; i < job_count(tables); ++i) {
    const job_entry& job = tables.jobs[i];
    if (completed(job))
      continue;
    // A job in any state other than JOB_DONE is reported as not run.
    text_write(status, "Job with outfile " + shown(job.output_name) +
                           (job.state == job_state::JOB_DONE ? " failed.\n" : " was not run.\n"));
  }
  text_write(status, "\nThere are " + std::to_string(job_count(tables)) + " valid jobs.\n");
}

int run_result(const run_tables& tables, int jobs_read) {
  // With 5 jobs read and 4 in the table the result is -1 even if all 4 completed. The test for 0
  // is needed because the loop below would find nothing wrong in an empty table.
  if (jobs_read == 0 || job_count(tables) < jobs_read)
    return -1;
  for (int i = 0; i < job_count(tables); ++i) {
    if (!completed(tables.jobs[i]))
      return -1;
  }
  return 1;
}
