#include "cli/run_options.h"

#include <iterator>
#include <string>

#include "common/names.h"
#include "common/shown.h"
#include "folder/run_folder.h"
#include "platform/file_io.h"

namespace {

enum class value_kind {
  NONE,       // the option alone, never "--name=VALUE"
  NUMBER,     // a whole number from low to high
  HALT,       // "soon,fail=N" or "now,fail=N", N a count from low to high or a share "P%"
  FILE_NAME,  // a file of this folder, as an output file's name, and none of the run's own
};

// The file options, gathered first: the rules between them hold once all are read.
struct file_options {
  std::string log, resume, report;
};

// One option after RUN: its name, the kind of its value and the range of a number,
// and the one field of its kind that it sets.
struct run_option {
  const char* name = "";
  const char* value_word = "";  // what the value is called in the list of options
  const char* needs = "";       // NUMBER and HALT: what the value must be, before its range
  const char* file_role = "";   // FILE_NAME: what the file is to the run, for its clash
  // The field it sets: the one of its kind.
  bool run_settings::*flag = nullptr;
  int run_settings::*number = nullptr;
  halt_rule run_settings::*halt = nullptr;
  std::string file_options::*file = nullptr;
  int low = 0, high = 0;
  value_kind kind = value_kind::NONE;
  bool once = false;        // given twice, the run is refused
  bool flag_value = false;  // what a flag sets its field to
};

constexpr run_option flag_option(const char* name, bool run_settings::*field, bool value) {
  run_option option;
  option.name = name;
  option.flag = field;
  option.flag_value = value;
  return option;
}

// An option that takes a value, its field still to be named.
constexpr run_option valued_option(const char* name, const char* value_word, value_kind kind) {
  run_option option;
  option.name = name;
  option.value_word = value_word;
  option.kind = kind;
  return option;
}

constexpr run_option number_option(const char* name, const char* value_word,
                                   int run_settings::*field, int low, int high, const char* needs) {
  run_option option = valued_option(name, value_word, value_kind::NUMBER);
  option.number = field;
  option.low = low;
  option.high = high;
  option.needs = needs;
  return option;
}

constexpr run_option halt_option(const char* name, const char* value_word,
                                 halt_rule run_settings::*field, int most_jobs) {
  run_option option = valued_option(name, value_word, value_kind::HALT);
  option.halt = field;
  option.low = 1;
  option.high = most_jobs;
  option.needs = "soon or now, then fail= and a count of jobs";
  option.once = true;
  return option;
}

constexpr run_option file_option(const char* name, const char* value_word,
                                 std::string file_options::*field, const char* role) {
  run_option option = valued_option(name, value_word, value_kind::FILE_NAME);
  option.file = field;
  option.file_role = role;
  return option;
}

// In the order the unknown option's message lists them.
constexpr run_option RUN_OPTIONS[] = {
    number_option("--time-limit", "SECONDS", &run_settings::time_limit, 1, MAX_TIME_LIMIT,
                  "a whole number of seconds"),
    number_option("--retries", "N", &run_settings::retries, 0, MAX_RETRIES, "a whole number"),
    file_option("--log", "FILE", &file_options::log, "log file"),
    file_option("--resume", "LOG", &file_options::resume, "log file"),
    file_option("--report", "FILE.html", &file_options::report, "report file"),
    number_option("--max-jobs", "N", &run_settings::max_jobs, 1, LARGEST_MAX_JOBS,
                  "a whole number of jobs"),
    number_option("--max-hosts", "N", &run_settings::max_places, 1, LARGEST_MAX_HOSTS,
                  "a whole number of host places"),
    halt_option("--halt", "WHEN,fail=LIMIT", &run_settings::halt, LARGEST_MAX_JOBS),
    flag_option("--watch-hosts", &run_settings::watch_hosts, true),
    flag_option("--no-progress", &run_settings::progress, false),
    flag_option("--slurm", &run_settings::slurm, true),
};
constexpr size_t OPTION_COUNT = std::size(RUN_OPTIONS);

// "--time-limit SECONDS, ..., --no-progress and --slurm".
std::string option_list() {
  std::string list;
  for (size_t i = 0; i < OPTION_COUNT; ++i) {
    if (i > 0)
      list += i + 1 < OPTION_COUNT ? ", " : " and ";
    list += RUN_OPTIONS[i].name;
    if (*RUN_OPTIONS[i].value_word)
      list += std::string(" ") + RUN_OPTIONS[i].value_word;
  }
  return list;
}

// A whole number from low to high, digits only.
bool parse_number(const std::string& text, int low, int high, int* number) {
  // Seven digits give at most 9999999, so value cannot overflow. Leading zeros count towards the
  // seven.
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

// "soon,fail=N" or "now,fail=N", N a count of jobs from 1 to most or a share "P%".
bool parse_halt(const std::string& text, int most, halt_rule* halt) {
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
  return parse_number(number, 1, most, &halt->count);
}

std::string value_error(const run_option& option) {
  const std::string name = option.name;
  const std::string range =
      " from " + std::to_string(option.low) + " to " + std::to_string(option.high);
  switch (option.kind) {
    case value_kind::NONE:
      break;
    case value_kind::NUMBER:
      return "option " + name + " needs " + option.needs + range;
    case value_kind::HALT:
      return "option " + name + " needs " + option.needs + range +
             " or a share from 1% to 100% (soon,fail=5)";
    case value_kind::FILE_NAME:
      // The rule for an output file: it stays inside this folder.
      return "option " + name + " needs a file name of this folder, allowed as an output file's is";
  }
  return "option " + name + " takes no value";
}

// Sets the option's field from value (a flag's from nothing), or says why value is
// not one it takes.
bool take_value(const run_option& option, const std::string& value, run_settings* settings,
                file_options* files, std::string* error) {
  switch (option.kind) {
    case value_kind::NONE:
      settings->*option.flag = option.flag_value;
      return true;
    case value_kind::NUMBER:
      if (parse_number(value, option.low, option.high, &(settings->*option.number)))
        return true;
      break;
    case value_kind::HALT:
      if (parse_halt(value, option.high, &(settings->*option.halt)))
        return true;
      break;
    case value_kind::FILE_NAME:
      if (!is_allowed_file_path(value))
        break;
      if (is_run_file(value)) {
        *error = std::string("the ") + option.file_role + " " + shown(value) +
                 " is already used by this run";
        return false;
      }
      files->*option.file = value;
      return true;
  }
  *error = value_error(option);
  return false;
}

// The rules between the file options, and the files they give the run.
bool take_files(const file_options& files, run_settings* settings, std::string* error) {
  // A resumed run goes on writing the log it resumes.
  if (!files.resume.empty() && !files.log.empty() && !same_file_name(files.log, files.resume)) {
    *error = "options --resume and --log name two files; a resumed run writes the log it resumes";
    return false;
  }
  settings->resume = !files.resume.empty();
  settings->log_file = settings->resume ? files.resume : files.log;
  if (!files.report.empty())
    settings->report_file = files.report;
  if (!settings->report_file.empty() && !settings->log_file.empty() &&
      same_file_name(settings->report_file, settings->log_file)) {
    *error = "the report file " + shown(settings->report_file) + " is already used by this run";
    return false;
  }
  return true;
}

// The row of the table that name names; OPTION_COUNT when none does.
size_t option_row(const std::string& name) {
  size_t row = 0;
  while (row < OPTION_COUNT && name != RUN_OPTIONS[row].name)
    ++row;
  return row;
}

}  // namespace

bool parse_run_options(int count, char** words, run_settings* settings, std::string* error) {
  file_options files;
  bool given[OPTION_COUNT] = {};
  for (int i = 0; i < count; ++i) {
    const std::string word = words[i];
    if (word.compare(0, 2, "--") != 0)
      continue;
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const size_t row = option_row(name);
    if (row == OPTION_COUNT) {
      *error = "unknown option " + shown(name) + " (RUN takes " + option_list() + ")";
      return false;
    }
    const run_option& option = RUN_OPTIONS[row];
    // A flag stands alone. A value follows "=", or else is the next word, whatever it is.
    const bool flag = option.kind == value_kind::NONE;
    std::string value;
    bool has_value = equals != std::string::npos;
    if (has_value) {
      value = word.substr(equals + 1);
    } else if (!flag && i + 1 < count) {
      value = words[++i];
      has_value = true;
    }
    if (option.once && given[row]) {
      *error = "option " + name + " is given twice";
      return false;
    }
    given[row] = true;
    if (has_value == flag) {
      *error = value_error(option);
      return false;
    }
    if (!take_value(option, value, settings, &files, error))
      return false;
  }
  settings->max_places_given = given[option_row("--max-hosts")];
  return take_files(files, settings, error);
}
