// The first half of RUN: reads and checks every job, writes each job's section
// into the status file, and loads the tables, pairing jobs with hosts in list order.
#pragma once

#include "master/tables.h"
#include "platform/text_file.h"
#include "platform/word_reader.h"

enum class SetupResult { OK, JOB_LIST_READ_ERROR, HOST_LIST_READ_ERROR };

struct SetupOutcome {
  SetupResult result = SetupResult::OK;
  int jobs_lost = 0;  // jobs that were valid or incomplete but could not be stored
};

// Returns the mode for a mode word, or -1 when the word names none.
int mode_for_word(const std::string& word);

SetupOutcome set_up_run(run_tables& tables, WordReader& jobs, WordReader& hosts,
                        TextWriter* status);
