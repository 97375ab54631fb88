// The run log: a tab-separated table, one line per valid job, for scripts and for
// resuming a run. Each line is durable before the job's host goes to another job,
// so a master killed at any moment leaves a whole line for every job it recorded.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "master/tables.h"
#include "platform/file_io.h"
#include "platform/text_file.h"

// The first line, with its LF.
std::string run_log_header();
// The line of the job numbered `number` among the valid jobs (from 1), with its LF.
std::string run_log_line(int number, const job_entry& job);
// The same line appended to *out.
void append_log_line(std::string* out, int number, const job_entry& job);

// Lines are only ever appended while a run is on: a job's newer line stands
// after its older one, and a reader takes the last. A resumed log is compacted,
// one line per job, at the start and at the end of the run, each time through a
// new file that takes the log's name once it is durable.
struct run_log {
  std::string path;
  text_writer* appended = nullptr;
  bool compacted_at_end = false;   // a resumed log
  std::vector<std::string> lines;  // compacted_at_end: each job's latest line, or ""
  std::vector<int> held;           // compacted_at_end: the jobs (from 1) whose lines wait
                                   // for the end's compaction, not yet in the file
  bool failed = false;             // a line did not reach the file
  sync_counts* syncs = nullptr;    // a test's count of the syncs the log gets
  std::mutex lock;                 // one line at a time
};

// Creates the file anew with the header. False when it cannot be created.
bool create_run_log(run_log* log, const std::string& path);
// Takes up an earlier run's log with its latest line per job: writes them
// compacted and appends from there. False when the log cannot be replaced or
// opened.
bool resume_run_log(run_log* log, const std::string& path, std::vector<std::string> lines);
// Closes, compacting a resumed log once more. False when any line did not reach
// the file.
bool close_run_log(run_log* log);

// Writes the line of jobs[index] once, durably. Takes table_lock to read it.
void log_job(run_tables& tables, int index);
// Writes the line of every job that has none yet, as log_job would one by one,
// but with one write made durable once; a resumed log holds them for its end's
// compaction instead, and appends them then only if that fails. For the run's
// end, when nothing else writes a line: a stop of a million jobs then takes one
// sync, not one a job. Takes table_lock to read them.
void log_remaining_jobs(run_tables& tables);
