#include "master/earlier_run.h"

#include <cstdint>

#include "common/shown.h"
#include "master/run_log.h"
#include "master/tables.h"

namespace {

// A log of the largest run, with two lines of long names per job, stays well
// below this; more is not one of ours.
constexpr size_t MAX_LOG_BYTES = size_t{1} << 30;

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos)
      return fields;
    start = tab + 1;
  }
}

// Digits only, up to `high`; -1 otherwise (an empty field too).
long long number_of(const std::string& text, long long high) {
  if (text.empty() || text.size() > 19)
    return -1;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return -1;
    value = value * 10 + (c - '0');
    if (value > high)
      return -1;
  }
  return value;
}

// Takes one line (without its LF) into the run; false when it is not a line of
// the log's format.
bool take_line(const std::string& line, earlier_run* run) {
  const std::vector<std::string> fields = fields_of(line);
  if (fields.size() != 10)
    return false;
  const long long number = number_of(fields[0], LARGEST_MAX_JOBS);
  const std::string& outcome = fields[7];
  if (number < 1 || fields[1].empty() ||
      (outcome != "completed" && outcome != "failed" && outcome != "timed out" &&
       outcome != "not run"))
    return false;
  file_stamp stamp;
  if (outcome == "completed" && !fields[8].empty()) {
    stamp.bytes = number_of(fields[8], INT64_MAX);
    stamp.written_ns = number_of(fields[9], INT64_MAX);
    if (stamp.bytes < 0 || stamp.written_ns < 0)
      return false;
  }
  const size_t k = static_cast<size_t>(number - 1);
  if (run->lines.size() <= k) {
    run->lines.resize(k + 1);
    run->outputs.resize(k + 1);
    run->completed.resize(k + 1);
  }
  // A later line of the same job is the newer.
  run->lines[k] = line + "\n";
  run->outputs[k] = fields[1];
  run->completed[k] = stamp;
  return true;
}

}  // namespace

bool read_earlier_run(const std::string& path, earlier_run* run, bool* cut_line,
                      std::string* error) {
  *cut_line = false;
  std::string text;
  if (!read_small_file(path, MAX_LOG_BYTES, &text)) {
    *error = "the run log " + shown(path) + " cannot be read";
    return false;
  }
  const std::string header = run_log_header();
  if (text.compare(0, header.size(), header) != 0) {
    *error = shown(path) + " is not a run log of this format";
    return false;
  }
  size_t start = header.size();
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // Cut short by a crash while it was written: that job's end is not recorded.
      *cut_line = true;
      break;
    }
    if (!take_line(text.substr(start, end - start), run)) {
      *error = shown(path) + " is not a run log of this format";
      return false;
    }
    start = end + 1;
  }
  return true;
}

bool matches_job_list(const earlier_run& run, const std::string& path,
                      const std::vector<std::string>& valid_outputs, std::string* error) {
  for (size_t k = 0; k < run.lines.size(); ++k) {
    if (run.lines[k].empty())
      continue;
    if (k >= valid_outputs.size() || shown(valid_outputs[k]) != run.outputs[k]) {
      *error = shown(path) + " was made from another job list: its job " + std::to_string(k + 1) +
               " has the output " + run.outputs[k];
      return false;
    }
  }
  return true;
}

bool done_in_earlier_run(const earlier_run& run, int number, const std::string& output_name) {
  const size_t k = static_cast<size_t>(number - 1);
  if (number < 1 || k >= run.lines.size() || run.completed[k].bytes < 0 ||
      run.outputs[k] != shown(output_name))
    return false;
  file_stamp now;
  return stamp_of(output_name, &now) && now.bytes == run.completed[k].bytes &&
         now.written_ns == run.completed[k].written_ns;
}
