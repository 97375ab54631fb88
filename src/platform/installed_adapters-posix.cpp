/*
 * Works out the adapter folders from the running binary's place and builds the search path that
 * ends with one. Each step passes an empty string on when it finds nothing usable, and
 * search_path_with then leaves the folders as they were.
 */
#include "platform/installed_adapters.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

// What sh searches when PATH is unset.
constexpr char DEFAULT_SEARCH_PATH[] =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

std::string own_folder() {
  std::vector<char> name(PATH_MAX + 1);
  const ssize_t length = readlink("/proc/self/exe", name.data(), name.size());
  // readlink cuts a long name without an error and adds no terminator, so a completely filled
  // buffer is taken as a cut name.
  if (length <= 0 || static_cast<size_t>(length) >= name.size())
    return "";
  const std::string binary(name.data(), static_cast<size_t>(length));
  const size_t slash = binary.rfind('/');
  if (slash == std::string::npos)
    return "";
  return binary.substr(0, slash);
}

std::string installed_adapters_folder() {
  std::string folder = own_folder();
  // A binary in /usr/bin gives /usr, then /usr/libexec/taskvane.
  const size_t last_part = folder.rfind('/');
  if (last_part == std::string::npos)
    return "";
  // The prefix: the binary's folder without its last part.
  folder.erase(last_part);
  folder += "/libexec/taskvane";
  struct stat info;
  if (folder.find(':') != std::string::npos || stat(folder.c_str(), &info) != 0 ||
      !S_ISDIR(info.st_mode))
    return "";
  return folder;
}

std::string slurm_adapters_folder() {
  // An empty value counts as unset. A named folder that fails the checks below gives "", without
  // falling back to the installed one.
  const char* named = getenv("TASKVANE_SLURM_ADAPTERS");  // NOLINT(concurrency-mt-unsafe)
  std::string folder;
  if (named && *named)
    folder = named;
  else if (!(folder = installed_adapters_folder()).empty())
    folder += "/slurm";
  if (folder.empty() || folder.find(':') != std::string::npos)
    return "";
  for (const char* adapter : {"/rcp", "/rsh"}) {
    const std::string file = folder + adapter;
    struct stat info;
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(file.c_str(), X_OK) != 0)
      return "";
  }
  return folder;
}

std::string search_path_with(const char* path, const std::string& folder) {
  // Only a null path gets the defaults: an empty one with /x gives ":/x", whose empty first part
  // means the current folder.
  const std::string folders = path ? path : DEFAULT_SEARCH_PATH;
  return folder.empty() ? folders : folders + ":" + folder;
}
