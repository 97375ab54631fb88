/*
 * Maps local paths that begin with the home prefix into the home folder, and tells how much of the
 * result may be opened through links. home_reading_here fills the reading that the other functions
 * take. path_in_home and followed_prefix both find the prefix with rest_after_home, so they agree
 * on which paths are the home's. The mapping works on the text alone and opens nothing.
 */
#include "ssh/home_path.h"

#include <cstdlib>

#include "ssh/local_file.h"

namespace {

// On POSIX a backslash is an ordinary byte of a name.
bool is_separator(char c, bool windows) {
  return c == '/' || (windows && c == '\\');
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Matches a prefix only: what follows the letters is the caller's to check. A path that ends early
// does not match.
bool same_letters(const std::string& a, size_t at, const char* b, bool any_case) {
  for (size_t i = 0; b[i] != '\0'; ++i) {
    if (at + i >= a.size())
      return false;
    const char c = a[at + i];
    if (any_case ? lower(c) != lower(b[i]) : c != b[i])
      return false;
  }
  return true;
}

// Where the rest begins after "/Taskvane/" in PATH (after the drive on Windows), or
// 0 when PATH does not begin so.
size_t rest_after_home(const std::string& path, const home_reading& reading) {
  const bool windows = reading.windows;
  size_t at = 0;
  if (windows && path.size() >= 2 && path[1] == ':') {
    // Without a current drive (a UNC folder) no path that names a drive is the home's.
    if (reading.drive.size() != 2 || lower(path[0]) != lower(reading.drive[0]))
      return 0;
    at = 2;
  }
  if (at >= path.size() || !is_separator(path[at], windows) ||
      !same_letters(path, at + 1, "Taskvane", windows))
    return 0;
  // One separator and eight letters: "/Taskvane/count" gets to 9, which must be a separator again,
  // and returns 10; "C:" in front makes that 12. A match is thus never 0.
  at += 1 + 8;
  if (at >= path.size() || !is_separator(path[at], windows))
    return 0;
  return at + 1;
}

}  // namespace

bool is_absolute_home(const std::string& value, bool windows) {
  if (!windows)
    return !value.empty() && value[0] == '/';
  // "C:runs" is relative to that drive's current folder, so a separator must follow the colon.
  const bool drive = value.size() >= 3 && value[1] == ':' && is_separator(value[2], true) &&
                     lower(value[0]) >= 'a' && lower(value[0]) <= 'z';
  const bool unc = value.size() >= 3 && is_separator(value[0], true) &&
                   is_separator(value[1], true) && !is_separator(value[2], true);
  return drive || unc;
}

std::string path_in_home(const std::string& path, const home_reading& reading) {
  if (reading.home.empty())
    return path;
  const size_t rest = rest_after_home(path, reading);
  if (rest == 0)
    return path;
  std::string home = reading.home;
  // "/" and "C:\" stay the roots they are.
  const size_t root = reading.windows && home.size() >= 3 && home[1] == ':' ? 3 : 1;
  while (home.size() > root && is_separator(home.back(), reading.windows))
    home.pop_back();
  // A root has kept its separator: "/" and "count" give "/count", not "//count".
  if (!is_separator(home.back(), reading.windows))
    home += reading.windows ? '\\' : '/';
  return home + path.substr(rest);
}

size_t followed_prefix(const std::string& given, const std::string& mapped,
                       const home_reading& reading) {
  const size_t rest = rest_after_home(given, reading);
  // The rest is the same bytes in both paths, so its length marks the home's end in MAPPED:
  // "/Taskvane/a.out" leaves 5 of the 16 bytes of "/srv/batch/a.out", and 11 are followed.
  if (rest > 0)
    return mapped.size() - (given.size() - rest);
  const bool absolute = (!mapped.empty() && is_separator(mapped[0], reading.windows)) ||
                        (reading.windows && mapped.size() >= 2 && mapped[1] == ':');
  if (!absolute)
    return 0;
  const size_t last = mapped.find_last_of(reading.windows ? "/\\" : "/");
  return last == std::string::npos ? 0 : last;
}

std::string local_name(const std::string& path, const home_reading& reading) {
  const size_t last = path.find_last_of(reading.windows ? "/\\" : "/");
  return last == std::string::npos ? path : path.substr(last + 1);
}

bool home_reading_here(home_reading* reading) {
  const path_forms forms = local_path_forms();
  reading->windows = forms.windows;
  reading->drive = forms.drive;
  // Nothing in rcp changes its environment.
  const char* home = std::getenv("TASKVANE_HOME");  // NOLINT(concurrency-mt-unsafe)
  reading->home = home ? home : "";
  // The reading is filled in even when this is false, with the relative home still in it.
  return reading->home.empty() || is_absolute_home(reading->home, reading->windows);
}
