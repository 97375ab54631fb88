#include "master/tables.h"

int append_host(run_tables& tables, const std::string& name, int state) {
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
