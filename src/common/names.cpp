/*
 * Judges names by a list of permitted bytes, so whatever is not listed is refused. The three
 * public checks for programs, files and hosts first go through is_allowed_name with their own
 * length limit. Programs and hosts then refuse a slash, while file paths are examined part by
 * part.
 */
#include "common/names.h"

namespace {

// The parameter must be unsigned: as a signed char, a UTF-8 byte would be negative and miss the
// first test.
bool is_allowed_byte(unsigned char c) {
  if (c >= 128)
    return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return true;
  switch (c) {
    case '.':
    case '_':
    case '-':
    case '+':
    case '@':
    case '/':
      return true;
  }
  return false;
}

bool has_slash(std::string_view name) {
  return name.find('/') != std::string_view::npos;
}

}  // namespace

bool is_allowed_name(std::string_view name, size_t max_length) {
  // The empty test must stay ahead of name[0].
  if (name.empty() || name.size() > max_length || name[0] == '-')
    return false;
  for (char c : name) {
    if (!is_allowed_byte(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

bool is_allowed_program_name(std::string_view name) {
  return is_allowed_name(name, MAX_FILE_NAME) && !has_slash(name);
}

bool is_allowed_file_path(std::string_view name) {
  if (!is_allowed_name(name, MAX_FILE_NAME))
    return false;
  // Splitting on "/" also finds the empty part before a leading "/" and after a
  // trailing one.
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..")
      return false;
    if (end == std::string_view::npos)
      return true;
    // For "a/" this makes start equal to the size, where substr still gives an empty part, which
    // is refused.
    start = end + 1;
  }
}

bool is_allowed_host_name(std::string_view name) {
  return is_allowed_name(name, MAX_HOST_NAME) && !has_slash(name);
}
