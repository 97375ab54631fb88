#include "master/run_log.h"

#include <stdio.h>

#include "common/shown.h"

namespace {

std::string with_millis(double value) {
  char text[64];
  snprintf(text, sizeof text, "%.3f", value);
  return text;
}

const char* outcome_word(job_outcome outcome) {
  switch (outcome) {
    case job_outcome::COMPLETED:
      return "completed";
    case job_outcome::FAILED:
      return "failed";
    case job_outcome::TIMED_OUT:
      return "timed out";
    case job_outcome::NOT_RUN:
      break;
  }
  return "not run";
}

std::string whole_log(const run_log& log) {
  std::string text = run_log_header();
  // A job without a line yet holds an empty string and adds nothing, so the table has no blank
  // rows.
  for (const std::string& line : log.lines)
    text += line;
  return text;
}

void put_line(run_log& log, int number, const std::string& line) {
  std::lock_guard<std::mutex> hold(log.lock);
  if (log.compacted_at_end) {
    if (log.lines.size() < static_cast<size_t>(number))
      log.lines.resize(number);
    log.lines[number - 1] = line;
  }
  if (!log.appended || !text_write(log.appended, line) || !text_sync(log.appended))
    log.failed = true;
}

// The lines of the jobs that have none yet, marked as having one: appended to
// *batch, or, for a resumed log, put in its lines and held for its compaction.
// Called with table_lock and the log's lock held.
void take_remaining_lines(run_tables& tables, run_log& log, std::string* batch) {
  if (log.compacted_at_end && log.lines.size() < static_cast<size_t>(job_count(tables)))
    log.lines.resize(job_count(tables));
  for (int i = 0; i < job_count(tables); ++i) {
    job_entry& job = tables.jobs[i];
    if (job.logged)
      continue;
    job.logged = true;
    if (!log.compacted_at_end) {
      append_log_line(batch, i + 1, job);
      continue;
    }
    log.lines[i] = run_log_line(i + 1, job);
    log.held.push_back(i + 1);
  }
}

// Appends the held lines, which no compaction wrote, with one write made
// durable once. Called with the log's lock held, the log closed.
bool append_held_lines(run_log& log) {
  std::string batch;
  for (int number : log.held)
    batch += log.lines[number - 1];
  log.held.clear();
  text_writer* file = append_log_file(log.path);
  if (!file)
    return false;
  file->syncs = log.syncs;
  const bool written = text_write(file, batch) && text_sync(file);
  return close_text_file(file) && written;
}

}  // namespace

std::string run_log_header() {
  return "job\toutfile\thost\tstart\tseconds\thosts_tried\tstatus\toutcome\tout_bytes\tout_mtime\n";
}

std::string run_log_line(int number, const job_entry& job) {
  std::string line;
  append_log_line(&line, number, job);
  return line;
}

void append_log_line(std::string* out, int number, const job_entry& job) {
  const bool started = job.first_command_at >= 0;
  // Escaped as on the console: a tab or line break in a name would break the table.
  *out += std::to_string(number);
  *out += '\t';
  *out += shown(job.output_name);
  *out += '\t';
  *out += shown(job.last_host);
  *out += '\t';
  if (started)
    *out += with_millis(job.first_command_at);
  *out += '\t';
  if (started && job.ended_at >= job.first_command_at)
    *out += with_millis(job.ended_at - job.first_command_at);
  *out += '\t';
  *out += std::to_string(job.hosts_tried);
  *out += '\t';
  if (job.has_result)
    *out += std::to_string(job.last_result);
  *out += '\t';
  *out += outcome_word(job.outcome);
  // What the output file was once fetched, for a later --resume to compare.
  const bool stamped = job.outcome == job_outcome::COMPLETED && job.output_stamp.bytes >= 0;
  *out += '\t';
  if (stamped)
    *out += std::to_string(job.output_stamp.bytes);
  *out += '\t';
  if (stamped)
    *out += std::to_string(job.output_stamp.written_ns);
  *out += '\n';
}

bool create_run_log(run_log* log, const std::string& path) {
  log->path = path;
  log->appended = create_log_file(path);
  if (!log->appended)
    return false;
  log->appended->syncs = log->syncs;
  if (!text_write(log->appended, run_log_header()) || !text_sync(log->appended))
    log->failed = true;
  return true;
}

bool resume_run_log(run_log* log, const std::string& path, std::vector<std::string> lines) {
  log->path = path;
  log->compacted_at_end = true;
  log->lines = std::move(lines);
  if (!replace_file_whole(path, whole_log(*log), log->syncs))
    return false;
  log->appended = append_log_file(path);
  if (!log->appended)
    return false;
  log->appended->syncs = log->syncs;
  return true;
}

bool close_run_log(run_log* log) {
  std::lock_guard<std::mutex> hold(log->lock);
  if (log->appended && !close_text_file(log->appended))
    log->failed = true;
  log->appended = nullptr;
  // What was appended is durable already; a compaction that fails leaves it so.
  if (log->compacted_at_end && !log->failed) {
    if (replace_file_whole(log->path, whole_log(*log), log->syncs))
      log->held.clear();
    else
      log->failed = true;
  }
  // Lines held for a compaction that was not made go after the others.
  if (!log->held.empty() && !append_held_lines(*log))
    log->failed = true;
  return !log->failed;
}

void log_job(run_tables& tables, int index) {
  if (!tables.log)
    return;
  std::string line;
  {
    std::lock_guard<std::mutex> hold(tables.table_lock);
    job_entry& job = tables.jobs[index];
    if (job.logged)
      return;
    job.logged = true;
    line = run_log_line(index + 1, job);
  }
  put_line(*tables.log, index + 1, line);
}

void log_remaining_jobs(run_tables& tables) {
  if (!tables.log)
    return;
  run_log& log = *tables.log;
  std::lock_guard<std::mutex> hold_log(log.lock);
  std::string batch;
  {
    std::lock_guard<std::mutex> hold(tables.table_lock);
    take_remaining_lines(tables, log, &batch);
  }
  if (!batch.empty() &&
      (!log.appended || !text_write(log.appended, batch) || !text_sync(log.appended)))
    log.failed = true;
}
