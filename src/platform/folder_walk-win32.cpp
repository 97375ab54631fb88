#include "platform/folder_walk.h"

#include <windows.h>

bool reached_through_link(const std::string& path, size_t followed) {
  for (size_t end = path.find_first_of("/\\", followed + 1); end != std::string::npos;
       end = path.find_first_of("/\\", end + 1)) {
    const std::string folder = path.substr(0, end);
    // The root and a drive ("C:") are no part of the run's folder.
    if (folder.empty() || (folder.size() == 2 && folder[1] == ':'))
      continue;
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return true;
  }
  return false;
}
