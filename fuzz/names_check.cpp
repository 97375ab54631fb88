#include <string>

#include "checks.h"
#include "common/names.h"
#include "common/shown.h"
#include "rules_model.h"
#include "view/run_report.h"
#include "xml_check.h"

namespace {

// Bytes as a message can show them: shown(), with its backslashes doubled first so
// that an escape it made stands apart from one the text held.
std::string quoted(const std::string& text) {
  std::string plain;
  for (char c : text)
    plain += c == '\\' ? std::string("\\\\") : std::string(1, c);
  // A control byte 1 reads \x01 here, while the four typed characters \x01 read \\x01.
  return "\"" + model::shown(plain) + "\"";
}

// The run report with the name in every place a name goes: a host, an output
// file, the run's start. "" when an XML reader takes the page and its titles are
// the model's.
std::string check_report(const std::string& name) {
  run_report report;
  report.started_text = name;
  report.places = {{name, 0.5}, {"h2", -1}};
  report.tries = {{0, name, 0, 1, try_outcome::COMPLETED}, {1, name, 0, 1, try_outcome::LOST}};
  const xml_reading page = read_xml(render_run_report(report));
  if (!page.error.empty())
    return "the report is not well-formed XML: " + page.error;
  const std::string seen = model::shown(name);
  const std::vector<std::string> titles = {
      name.empty() ? "Taskvane run" : "Taskvane run of " + seen,
      seen,
      "h2",
      seen + " on " + seen + ": start 0.000 s, 1.000 s, completed",
      seen + " on h2: start 0.000 s, 1.000 s, lost",
  };
  if (page.titles != titles) {
    std::string got;
    for (const std::string& title : page.titles)
      got += " " + quoted(title);
    return "the report's titles are" + got;
  }
  return "";
}

}  // namespace

std::string check_names(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const std::string seen = model::shown(name);
  struct name_rule {
    const char* what;
    bool got;
    bool want;
  };
  const name_rule rules[] = {
      {"is_allowed_name(99)", is_allowed_name(name, MAX_FILE_NAME), model::allowed_name(name, 99)},
      {"is_allowed_name(79)", is_allowed_name(name, MAX_HOST_NAME), model::allowed_name(name, 79)},
      {"is_allowed_program_name", is_allowed_program_name(name), model::allowed_program(name)},
      {"is_allowed_file_path", is_allowed_file_path(name), model::allowed_path(name)},
      {"is_allowed_host_name", is_allowed_host_name(name), model::allowed_host(name)},
  };
  for (const name_rule& rule : rules) {
    if (rule.got != rule.want)
      return std::string(rule.what) + " says " + (rule.got ? "yes" : "no") + " for \"" + seen +
             "\"";
  }
  const std::string got = shown(name);
  if (got != seen)
    return "shown gives " + quoted(got) + ", want " + quoted(seen);
  return check_report(name);
}
