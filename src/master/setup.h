// The first half of RUN: reads and checks every job, writes each job's section
// into the status file, and loads the tables, pairing jobs with hosts in list order.
#pragma once

#include <string>
#include <vector>

#include "folder/run_folder.h"
#include "master/earlier_run.h"
#include "master/tables.h"
#include "platform/file_io.h"
#include "platform/text_file.h"
#include "platform/word_reader.h"

enum class setup_status { OK, JOB_LIST_READ_ERROR, HOST_LIST_READ_ERROR };

struct setup_result {
  setup_status result = setup_status::OK;
  int jobs_lost = 0;  // jobs that were valid or incomplete but could not be stored
  int jobs_read = 0;  // groups of the job list read, valid or not, an incomplete last one too
};

// Set-up's last look at a file: whether it could be opened for reading, its
// identity, and when (monotonic seconds; below 0: never).
struct file_look {
  std::string name;
  bool found = false;
  file_identity identity;
  double at = -1;
};
// One for programs, one for inputs.
struct file_looks {
  file_look program;
  file_look input;
};

// The mode a mode word selects; false when the word names none.
bool mode_for_word(const std::string& word, job_mode* mode);

// True when name is the program, input or output of a job in the table, as the
// file system compares names.
bool is_file_of_a_job(const run_tables& tables, const std::string& name);

// Checks one group of four words (mode, program, input, output) and writes the
// first four lines of its section (none when status is nullptr). A job's files must be allowed
// names, exist, and not clash: its output may be none of run_files (the lists, the status file and
// the lock), its own program or input, or any file of a job already in the table, and its program
// and input may not be the output of such a job. An output may not be a symbolic link; a program or
// input may (they are only read). Fills *job and returns true when the job is valid;
// for one that is not, *reason (when given) gets its first failing line, without
// the blank and line break.
// The folder's lock and command record (`held`) may be none of the three files,
// whatever name leads to it. With `looks`, a program or input of the same name as
// the last one looked at may be taken as that look found it, for a moment.
bool check_job(const run_tables& tables, const std::string (&words)[4],
               const std::vector<std::string>& run_files, const held_files* held,
               text_writer* status, job_entry* job, std::string* reason = nullptr,
               file_looks* looks = nullptr);

// A stop asked for meanwhile ends the reading of the job list at once. With an
// earlier run, a valid job that it says completed, and whose output file is as it
// left it, is done at once: it takes no host and runs nothing. With places, those
// are the host list's words, and hosts is not read.
setup_result set_up_run(run_tables& tables, word_reader& jobs, word_reader& hosts,
                        text_writer* status, const std::vector<std::string>& run_files,
                        const earlier_run* earlier = nullptr,
                        const std::vector<std::string>* places = nullptr);

// The output names of the job list's valid jobs, in order, as set-up would find
// them; nothing is written. False on a read error.
bool valid_job_outputs(word_reader& jobs, const std::vector<std::string>& run_files, int max_jobs,
                       std::vector<std::string>* outputs);
