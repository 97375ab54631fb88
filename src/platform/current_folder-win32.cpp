/*
 * Reads the working directory and judges folders by the text of their paths alone, without asking
 * the file system.
 */
#include "platform/current_folder.h"

#include <string.h>
#include <windows.h>

#include <vector>

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

bool current_folder(std::string* path) {
  // Called without a buffer, it returns the size needed, terminating null included.
  DWORD size = GetCurrentDirectoryA(0, nullptr);
  if (size == 0)
    return false;
  std::vector<char> buffer(size + 1);
  DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  // A length that does not fit means the folder changed to a longer path between the two calls.
  if (length == 0 || length >= buffer.size())
    return false;
  path->assign(buffer.data(), length);
  return true;
}

bool is_taskvane_folder(const std::string& path) {
  // "C:\Taskvane", the drive's root folder of that name; a trailing separator
  // is the same folder.
  std::string folder = path;
  // Stops at three characters so that the root "C:\" keeps its separator.
  while (folder.size() > 3 && is_separator(folder.back()))
    folder.pop_back();
  // 11 is "C:\" and the 8 letters of the name; checking it first keeps the indexing in range.
  return folder.size() == 11 && folder[1] == ':' && is_separator(folder[2]) &&
         _strnicmp(folder.c_str() + 3, "Taskvane", 8) == 0;
}

bool interpreter_takes_folder(const std::string& path) {
  // The device form "\\?\C:\runs" also starts with two separators and is refused too.
  return !(path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]));
}
