/*
 * Turns the raw input into one name, puts the same questions to the real name rules and to the
 * model, and reports the first answer that differs. The yes-or-no rules come before shown(), so a
 * difference in escaping is reported only when the rules agree.
 */
#include <string>

#include "checks.h"
#include "common/names.h"
#include "common/shown.h"
#include "rules_model.h"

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

}  // namespace

std::string check_names(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const std::string seen = model::shown(name);
  struct name_rule {
    const char* what;
    bool got;
    bool want;
  };
  // The model has 99 and 79 written out, so a changed limit constant shows up as a disagreement
  // too.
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
  return "";
}
