/*
 * Answers through Windows calls what replacement_files.cpp asks about paths, processes and
 * folders. A process is known by its pid and creation time, and both the own stamp and the check
 * on another process take that time from one helper, so the two values compare exactly.
 */
#include <windows.h>

#include "platform/file_io.h"
#include "platform/replacement_files_os.h"

namespace {

// A process's creation time, in 100 ns steps since 1601.
bool creation_time(HANDLE process, unsigned long long* started) {
  // GetProcessTimes fills all four times; only the creation time is used.
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
    return false;
  *started =
      (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return true;
}

}  // namespace

size_t folder_part_length(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  if (separator != std::string::npos)
    return separator + 1;
  // "C:name" is NAME in drive C's current folder.
  return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

bool own_process_stamp(long* pid, unsigned long long* started) {
  *pid = static_cast<long>(GetCurrentProcessId());
  return creation_time(GetCurrentProcess(), started);
}

bool process_runs(long pid, unsigned long long started) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process)
    return false;
  // The creation time rules out a later process that was given the same pid, the exit code one
  // that has already ended.
  unsigned long long created = 0;
  DWORD code = 0;
  // A process that has ended can be opened while someone holds a handle to it.
  const bool runs = creation_time(process, &created) && created == started &&
                    GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return runs;
}

bool names_beginning_with(const std::string& folder, const std::string& prefix,
                          std::vector<std::string>* names) {
  WIN32_FIND_DATAA found;
  // The folder part keeps its separator, so plain joining gives the pattern: "C:\d\" and
  // "a.txt.new" make "C:\d\a.txt.new*".
  HANDLE search = FindFirstFileA((folder + prefix + "*").c_str(), &found);
  // No match is a successful listing that adds nothing; other errors mean the folder could not be
  // listed.
  if (search == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  // FindFirstFileA has already delivered the first entry, so it is handled before asking for the
  // next.
  do {
    const std::string name = found.cFileName;
    // The pattern also matches short 8.3 names; only the long name counts.
    if (name.size() >= prefix.size() &&
        file_name_key(name.substr(0, prefix.size())) == file_name_key(prefix))
      names->push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return true;
}

bool remove_regular_file(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // Folders and reparse points, such as symbolic links, are left alone.
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return false;
  return DeleteFileA(path.c_str()) != 0;
}
