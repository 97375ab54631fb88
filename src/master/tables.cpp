#include "master/tables.h"

#include "platform/clock.h"

int append_host(run_tables& tables, const std::string& name, host_state state) {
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

const std::string& host_name_of(const run_tables& tables, const job_entry& job) {
  static const std::string none;
  return job.host_index >= 0 ? tables.host_table[job.host_index].name : none;
}

void give_place(run_tables& tables, int job_index, int host_index) {
  job_entry& job = tables.job_table[job_index];
  tables.host_table[host_index].state = host_state::HOST_BUSY;
  job.host_index = host_index;
  job.state = job_state::JOB_READY;
}

void take_place_back(run_tables& tables, int job_index, job_state job_now, host_state place_now) {
  job_entry& job = tables.job_table[job_index];
  host_entry& place = tables.host_table[job.host_index];
  job.host_index = -1;
  job.state = job_now;
  if (place_now == host_state::HOST_INVALID)
    invalidate_host_name(tables, place.name);
  else if (place.state != host_state::HOST_INVALID)
    place.state = place_now;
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
    host_entry& place = tables.host_table[h];
    if (place.name != name || place.state == host_state::HOST_INVALID)
      continue;
    place.state = host_state::HOST_INVALID;
    place.dropped_at = unix_time_now();
  }
  for (int i = 0; i < tables.job_count; ++i) {
    const job_entry& job = tables.job_table[i];
    if (host_name_of(tables, job) != name)
      continue;
    if (job.state == job_state::JOB_READY)
      take_place_back(tables, i, job_state::JOB_WAITING,
                      host_state::HOST_FREE);  // the place stays invalid
    else if (job.state == job_state::JOB_RUNNING && job.host_given_up)
      job.host_given_up->store(true);
  }
}

void stop_run(run_tables& tables, stop_cause cause, int signal) {
  std::lock_guard<std::mutex> hold(tables.table_lock);
  // A stop by the operator wins over a fault: the run then ends as stopped.
  if (tables.stop == stop_cause::STOP_NONE ||
      (cause == stop_cause::STOP_SIGNAL && tables.stop != stop_cause::STOP_SIGNAL)) {
    tables.stop = cause;
    tables.stop_signal = signal;
  }
  ++tables.updates;
  tables.table_changed.notify_all();
}
