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
