// The options that may follow the word RUN.
#pragma once

#include <string>

#include "master/run.h"

constexpr int MAX_TIME_LIMIT = 604800;  // a week, in seconds
constexpr int MAX_RETRIES = 10;

// Reads the words after RUN: "--time-limit SECONDS", "--retries N", "--log FILE", "--resume LOG",
// "--report FILE.html", "--max-jobs N", "--max-hosts N", "--halt WHEN,fail=LIMIT" (each also as
// "--name=VALUE"), "--watch-hosts" and "--no-progress", in any order; run_options.cpp holds them
// as one table. Words that do not begin with "--" are ignored, as further words after a command
// always were. Returns false with *error set to a sentence naming the option and what it needs.
// So is "--slurm", a flag.
bool parse_run_options(int count, char** words, run_settings* settings, std::string* error);
