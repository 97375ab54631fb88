#include "cli/run_options.h"

#include <string.h>

#include "common/names.h"
#include "common/run_folder.h"
#include "common/shown.h"
#include "platform/file_io.h"

namespace {

// A whole number from low to high, digits only.
bool parse_number(const std::string& text, int low, int high, int* number) {
  if (text.empty() || text.size() > 7)
    return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high)
    return false;
  *number = static_cast<int>(value);
  return true;
}

// Compared as the file system compares names: on Windows "Status.txt" is status.txt.
bool is_run_file(const std::string& name) {
  for (const char* file :
       {JOB_LIST_FILE, HOST_LIST_FILE, STATUS_FILE, FOLDER_LOCK_FILE, COMMAND_RECORD_FILE}) {
    if (same_file_name(name, file))
      return true;
  }
  return false;
}

const char RUN_OPTIONS[] =
    "--time-limit SECONDS, --retries N, --log FILE, --resume LOG, --report FILE.html, "
    "--max-jobs N, --max-hosts N, --halt WHEN,fail=LIMIT, --watch-hosts and --no-progress";

// "soon,fail=N" or "now,fail=N", N a count of jobs or a share "P%".
bool parse_halt(const std::string& text, halt_rule* halt) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos)
    return false;
  const std::string when = text.substr(0, comma);
  const std::string limit = text.substr(comma + 1);
  if ((when != "soon" && when != "now") || limit.compare(0, 5, "fail=") != 0)
    return false;
  halt->now = when == "now";
  std::string number = limit.substr(5);
  if (!number.empty() && number.back() == '%') {
    number.pop_back();
    return parse_number(number, 1, 100, &halt->percent);
  }
  return parse_number(number, 1, LARGEST_MAX_JOBS, &halt->count);
}

}  // namespace

bool parse_run_options(int count, char** words, run_settings* settings, std::string* error) {
  std::string log_file, resume_file;
  bool halt_given = false;
  for (int i = 0; i < count; ++i) {
    const std::string word = words[i];
    if (word.compare(0, 2, "--") != 0)
      continue;
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    if (name == "--no-progress" || name == "--watch-hosts") {
      if (equals != std::string::npos) {
        *error = "option " + name + " takes no value";
        return false;
      }
      if (name == "--no-progress")
        settings->progress = false;
      else
        settings->watch_hosts = true;
      continue;
    }
    std::string value;
    bool has_value = equals != std::string::npos;
    if (has_value) {
      value = word.substr(equals + 1);
    } else if (i + 1 < count) {
      value = words[++i];
      has_value = true;
    }

    if (name == "--time-limit") {
      if (!has_value || !parse_number(value, 1, MAX_TIME_LIMIT, &settings->time_limit)) {
        *error = "option --time-limit needs a whole number of seconds from 1 to " +
                 std::to_string(MAX_TIME_LIMIT);
        return false;
      }
    } else if (name == "--retries") {
      if (!has_value || !parse_number(value, 0, MAX_RETRIES, &settings->retries)) {
        *error = "option --retries needs a whole number from 0 to " + std::to_string(MAX_RETRIES);
        return false;
      }
    } else if (name == "--max-jobs") {
      if (!has_value || !parse_number(value, 1, LARGEST_MAX_JOBS, &settings->max_jobs)) {
        *error = "option --max-jobs needs a whole number of jobs from 1 to " +
                 std::to_string(LARGEST_MAX_JOBS);
        return false;
      }
    } else if (name == "--max-hosts") {
      if (!has_value || !parse_number(value, 1, LARGEST_MAX_HOSTS, &settings->max_places)) {
        *error = "option --max-hosts needs a whole number of host places from 1 to " +
                 std::to_string(LARGEST_MAX_HOSTS);
        return false;
      }
    } else if (name == "--halt") {
      if (halt_given) {
        *error = "option --halt is given twice";
        return false;
      }
      halt_given = true;
      if (!has_value || !parse_halt(value, &settings->halt)) {
        *error = "option --halt needs soon or now, then fail= and a count of jobs from 1 to " +
                 std::to_string(LARGEST_MAX_JOBS) + " or a share from 1% to 100% (soon,fail=5)";
        return false;
      }
    } else if (name == "--log" || name == "--resume" || name == "--report") {
      // The rule for an output file: it stays inside this folder.
      if (!has_value || !is_allowed_file_path(value)) {
        *error =
            "option " + name + " needs a file name of this folder, allowed as an output file's is";
        return false;
      }
      const bool report = name == "--report";
      if (is_run_file(value)) {
        *error = std::string(report ? "the report file " : "the log file ") + shown(value) +
                 " is already used by this run";
        return false;
      }
      (report ? settings->report_file : name == "--log" ? log_file : resume_file) = value;
    } else {
      *error = "unknown option " + shown(name) + " (RUN takes " + RUN_OPTIONS + ")";
      return false;
    }
  }
  // A resumed run goes on writing the log it resumes.
  if (!resume_file.empty() && !log_file.empty() && !same_file_name(log_file, resume_file)) {
    *error = "options --resume and --log name two files; a resumed run writes the log it resumes";
    return false;
  }
  settings->resume = !resume_file.empty();
  settings->log_file = settings->resume ? resume_file : log_file;
  if (!settings->report_file.empty() && !settings->log_file.empty() &&
      same_file_name(settings->report_file, settings->log_file)) {
    *error = "the report file " + shown(settings->report_file) + " is already used by this run";
    return false;
  }
  return true;
}
