// The run log: a tab-separated table, one line per valid job, for scripts and for
// resuming a run. Each line is durable before the job's host goes to another job,
// so a master killed at any moment leaves a whole line for every job it recorded.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "master/tables.h"
#include "platform/text_file.h"

// The first line, with its LF.
std::string run_log_header();
// The line of the job numbered `number` among the valid jobs (from 1), with its LF.
std::string run_log_line(int number, const job_entry& job);

// Where the lines go: appended to a file made anew (--log), or kept here and the
// file replaced whole at every change, so that a line can be replaced (--resume).
struct run_log {
  std::string path;
  text_writer* appended = nullptr;
  bool rewritten = false;
  std::vector<std::string> lines;  // rewritten: the line of each job number - 1, or ""
  bool failed = false;             // a line did not reach the file
  std::mutex lock;                 // one line at a time
};

// Creates the file anew with the header. False when it cannot be created.
bool create_run_log(run_log* log, const std::string& path);
// Keeps an earlier run's lines; the file is replaced when the first line changes.
void keep_run_log(run_log* log, const std::string& path, std::vector<std::string> lines);
// Writes out what is held and closes. False when any line did not reach the file.
bool close_run_log(run_log* log);

// Writes the line of jobs[index] once, durably. Takes table_lock to read it.
void log_job(run_tables& tables, int index);
