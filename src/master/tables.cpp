#include "master/tables.h"

int append_host(run_tables& tables, const std::string& name, HostState state) {
  if (tables.host_count >= MAX_HOSTS)
    return -1;
  host_entry& host = tables.host_table[tables.host_count];
  host.name = name;
  host.state = state;
  return tables.host_count++;
}

int append_job(run_tables& tables, const job_entry& job) {
  if (tables.job_count >= MAX_JOBS)
    return -1;
  tables.job_table[tables.job_count] = job;
  return tables.job_count++;
}

int first_place_of(const run_tables& tables, const std::string& name) {
  for (int h = 0; h < tables.host_count; ++h) {
    if (tables.host_table[h].name == name)
      return h;
  }
  return -1;
}

void invalidate_host_name(run_tables& tables, const std::string& name) {
  for (int h = 0; h < tables.host_count; ++h) {
    if (tables.host_table[h].name == name)
      tables.host_table[h].state = HOST_INVALID;
  }
  for (int i = 0; i < tables.job_count; ++i) {
    job_entry& job = tables.job_table[i];
    if (job.state == JOB_READY && job.host_name == name) {
      job.state = JOB_WAITING;
      job.host_name.clear();
      job.host_index = -1;
    }
  }
}

void stop_run(run_tables& tables, StopCause cause, int signal) {
  std::lock_guard<std::mutex> hold(tables.table_lock);
  // A stop by the operator wins over a fault: the run then ends as stopped.
  if (tables.stop == STOP_NONE || (cause == STOP_SIGNAL && tables.stop != STOP_SIGNAL)) {
    tables.stop = cause;
    tables.stop_signal = signal;
  }
  ++tables.updates;
  tables.table_changed.notify_all();
}
