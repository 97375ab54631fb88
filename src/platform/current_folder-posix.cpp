/*
 * Finds the working directory and tells whether it is /Taskvane by comparing the folders
 * themselves, not their names.
 */
#include "platform/current_folder.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

bool current_folder(std::string* path) {
  std::vector<char> buffer(256);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    // Only ERANGE, a buffer too small, is worth another try; the size doubles from 256 bytes to 2
    // MiB at most.
    if (errno != ERANGE || buffer.size() > (1u << 20))
      return false;
    buffer.resize(buffer.size() * 2);
  }
  *path = buffer.data();
  // Linux can give a path that starts with "(unreachable)" for a folder outside the process's
  // root.
  return !path->empty() && (*path)[0] == '/';
}

bool is_taskvane_folder(const std::string& path) {
  struct stat here, home;
  return stat(path.c_str(), &here) == 0 && stat("/Taskvane", &home) == 0 && S_ISDIR(home.st_mode) &&
         here.st_dev == home.st_dev && here.st_ino == home.st_ino;
}

bool interpreter_takes_folder(const std::string&) {
  return true;
}
