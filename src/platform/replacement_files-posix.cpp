/*
 * Answers through POSIX calls what replacement_files.cpp asks about paths, processes and folders.
 * A process is known by its pid together with its start time.
 */
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/command_record.h"
#include "platform/replacement_files_os.h"

size_t folder_part_length(const std::string& path) {
  const size_t separator = path.rfind('/');
  return separator == std::string::npos ? 0 : separator + 1;
}

bool own_process_stamp(long* pid, unsigned long long* started) {
  *pid = static_cast<long>(getpid());
  return process_start_time(*pid, started);
}

// The pid may since have gone to another process; a differing start time tells the two apart.
bool process_runs(long pid, unsigned long long started) {
  unsigned long long now = 0;
  return process_start_time(pid, &now) && now == started;
}

bool names_beginning_with(const std::string& folder, const std::string& prefix,
                          std::vector<std::string>* names) {
  // A bare file name has an empty folder part, which opendir would refuse.
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir)
    return false;
  // A stream of this call's own: readdir is safe on it.
  while (const dirent* entry = readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
    if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
      names->push_back(entry->d_name);
  }
  closedir(dir);
  return true;
}

bool remove_regular_file(const std::string& path) {
  struct stat info;
  // lstat looks at a link itself, so a symbolic link is left in place.
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && unlink(path.c_str()) == 0;
}
