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

}  // namespace

std::string run_log_header() {
  return "job\toutfile\thost\tstart\tseconds\thosts_tried\tstatus\toutcome\tout_bytes\tout_mtime\n";
}

std::string run_log_line(int number, const job_entry& job) {
  const bool started = job.first_command_at >= 0;
  // Escaped as on the console: a tab or line break in a name would break the table.
  std::string line =
      std::to_string(number) + "\t" + shown(job.output_name) + "\t" + shown(job.last_host);
  line += "\t" + (started ? with_millis(job.first_command_at) : std::string());
  line += "\t" + (started && job.ended_at >= job.first_command_at
                      ? with_millis(job.ended_at - job.first_command_at)
                      : std::string());
  line += "\t" + std::to_string(job.hosts_tried);
  line += "\t" + (job.has_result ? std::to_string(job.last_result) : std::string());
  line += "\t" + std::string(outcome_word(job.outcome));
  // What the output file was once fetched, for a later --resume to compare.
  const bool stamped = job.outcome == job_outcome::COMPLETED && job.output_stamp.bytes >= 0;
  line += "\t" + (stamped ? std::to_string(job.output_stamp.bytes) : std::string());
  line += "\t" + (stamped ? std::to_string(job.output_stamp.written_ns) : std::string());
  return line + "\n";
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
  if (log->compacted_at_end && !log->failed &&
      !replace_file_whole(log->path, whole_log(*log), log->syncs))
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
