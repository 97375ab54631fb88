#include "master/setup.h"

#include "common/names.h"
#include "platform/console.h"

namespace {

struct HostList {
  WordReader* reader;
  bool ended = false;  // no further names are taken
  bool read_error = false;
};

// Appends the next usable name of the host list in `state` and returns its index,
// or -1 when the list has no more. Names that are not allowed go into the table
// as HOST_INVALID on the way, so the summary lists them.
int take_host(run_tables& tables, HostList& list, int state) {
  std::string name;
  while (!list.ended) {
    WordResult r = read_word(*list.reader, &name);
    if (r != WordResult::WORD) {
      list.read_error = r == WordResult::READ_ERROR;
      list.ended = true;
      break;
    }
    if (tables.host_count >= MAX_HOSTS) {
      console_write("*** ERROR in run() - more than 250 hosts: host " + name +
                    " and those after it are not used \n");
      list.ended = true;
      break;
    }
    if (!is_allowed_name(name, MAX_HOST_NAME)) {
      append_host(tables, name, HOST_INVALID);
      console_write("*** ERROR in run() - host name " + name + " is not allowed \n");
      continue;
    }
    return append_host(tables, name, state);
  }
  return -1;
}

// Writes the file's line of the job section; true when the job may use the file.
bool check_job_file(TextWriter* status, const char* label, const std::string& name) {
  const std::string head = std::string(label) + " file " + name;
  if (!is_allowed_name(name, MAX_FILE_NAME)) {
    text_write(status, head + " has a name that is not allowed. \n");
    return false;
  }
  if (!can_open_for_reading(name)) {
    text_write(status, head + " could not be found. \n");
    return false;
  }
  text_write(status, head + " found. \n");
  return true;
}

}  // namespace

int mode_for_word(const std::string& word) {
  if (word == "file" || word == "File" || word == "FILE")
    return MODE_CLASSIC;
  if (word == "std" || word == "Std" || word == "STD")
    return MODE_NEW;
  return -1;
}

SetupOutcome set_up_run(run_tables& tables, WordReader& jobs, WordReader& hosts,
                        TextWriter* status) {
  SetupOutcome outcome;
  HostList host_list{&hosts};
  tables.job_count = 0;
  tables.host_count = 0;

  for (;;) {
    std::string words[4];
    int count = 0;
    WordResult r = WordResult::WORD;
    while (count < 4 && (r = read_word(jobs, &words[count])) == WordResult::WORD)
      ++count;
    if (r == WordResult::READ_ERROR) {
      outcome.result = SetupResult::JOB_LIST_READ_ERROR;
      return outcome;
    }
    if (count == 0)
      break;
    if (count < 4) {
      console_write("*** ERROR in run() - job list ends with an incomplete job, which was not run \n");
      ++outcome.jobs_lost;
      break;
    }

    job_entry job;
    job.mode = mode_for_word(words[0]);
    bool valid = job.mode >= 0;
    if (job.mode == MODE_CLASSIC)
      text_write(status, "Mode is classic. \n");
    else if (job.mode == MODE_NEW)
      text_write(status, "Mode is new. \n");
    else
      text_write(status, "Mode " + words[0] + " is not valid. \n");
    // All three files are looked at, whatever the mode word was.
    valid = check_job_file(status, "Executable", words[1]) && valid;
    valid = check_job_file(status, "Input", words[2]) && valid;
    valid = check_job_file(status, "Output", words[3]) && valid;

    bool stored = valid && tables.job_count < MAX_JOBS;
    text_write(status, stored ? "Job was run\n" : "Job was not run\n");
    text_write(status, "\n");
    if (valid && !stored) {
      console_write("*** ERROR in run() - more than 250 valid jobs: job with outfile " +
                    words[3] + " was not run \n");
      ++outcome.jobs_lost;
    }
    if (!stored)
      continue;

    job.exe_name = words[1];
    job.input_name = words[2];
    job.output_name = words[3];
    int host = take_host(tables, host_list, HOST_BUSY);
    if (host_list.read_error) {
      outcome.result = SetupResult::HOST_LIST_READ_ERROR;
      return outcome;
    }
    if (host >= 0) {
      job.host_name = tables.host_table[host].name;
      job.host_index = host;
      job.state = JOB_READY;
    } else {
      job.state = JOB_WAITING;
    }
    append_job(tables, job);
  }

  while (take_host(tables, host_list, HOST_FREE) >= 0) {
  }
  if (host_list.read_error)
    outcome.result = SetupResult::HOST_LIST_READ_ERROR;
  // A run interrupted before its first command still keeps the job sections.
  text_flush(status);
  return outcome;
}
