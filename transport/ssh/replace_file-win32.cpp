#include "ssh/replace_file.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>

#include <string>

#include "platform/folder_walk.h"

namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// errno for the last Windows error, as near as the C runtime has one.
int errno_for_last_error() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

std::string local_target(const std::string& target, const std::string& name) {
  if (!target.empty() && is_separator(target.back()))
    return target + name;
  DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return target + "/" + name;
  return target;
}

bool begin_replacement(const std::string& target, size_t followed, file_replacement* r) {
  size_t slash = target.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
  if (leaf.empty()) {
    errno = EISDIR;
    return false;
  }
  if (reached_through_link(target, followed)) {
    errno = EACCES;
    return false;
  }
  // Our process id and a count make the name; CREATE_NEW makes sure it is new.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string temp = dir + "." + leaf + ".rcp" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(attempt);
    HANDLE h = CreateFileA(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS)
        continue;
      errno = errno_for_last_error();
      return false;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      CloseHandle(h);
      DeleteFileA(temp.c_str());
      errno = EMFILE;
      return false;
    }
    r->target = target;
    r->temp = temp;
    r->fd = fd;
    r->followed = followed;
    return true;
  }
  errno = EEXIST;
  return false;
}

// Windows files have no mode bits to give: the copy gets its folder's permissions.
bool commit_replacement(file_replacement* r, unsigned) {
  bool ok = _close(r->fd) == 0;
  int saved = errno;
  r->fd = -1;
  if (ok && reached_through_link(r->target, r->followed)) {
    ok = false;
    saved = EACCES;
  }
  if (ok && !MoveFileExA(r->temp.c_str(), r->target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    ok = false;
    saved = errno_for_last_error();
  }
  if (!ok) {
    DeleteFileA(r->temp.c_str());
    errno = saved;
  }
  return ok;
}

void abandon_replacement(file_replacement* r) {
  if (r->fd >= 0)
    _close(r->fd);
  r->fd = -1;
  DeleteFileA(r->temp.c_str());
}

bool read_temp_tail(const file_replacement& r, size_t n, long long* size, std::string* tail) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(r.fd));
  LARGE_INTEGER length;
  if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &length)) {
    errno = EIO;
    return false;
  }
  *size = length.QuadPart;
  LARGE_INTEGER from;
  from.QuadPart = length.QuadPart > static_cast<LONGLONG>(n) ? length.QuadPart - n : 0;
  tail->resize(static_cast<size_t>(length.QuadPart - from.QuadPart));
  if (!SetFilePointerEx(h, from, nullptr, FILE_BEGIN)) {
    errno = errno_for_last_error();
    return false;
  }
  size_t have = 0;
  while (have < tail->size()) {
    DWORD got = 0;
    if (!ReadFile(h, &(*tail)[have], static_cast<DWORD>(tail->size() - have), &got, nullptr) ||
        got == 0) {
      errno = EIO;
      return false;
    }
    have += got;
  }
  return true;
}

bool cut_temp(const file_replacement& r, long long size) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(r.fd));
  LARGE_INTEGER at;
  at.QuadPart = size;
  if (h == INVALID_HANDLE_VALUE || !SetFilePointerEx(h, at, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(h)) {
    errno = EIO;
    return false;
  }
  return true;
}

// Windows files have no mode bits: the C runtime says 0666 (0444 when read-only)
// for every file, which on a host would be writable by everyone and could not
// run. Sent from here a file is what a program needs and no more open than that.
unsigned upload_mode(unsigned st_mode) {
  return (st_mode & 0200u) != 0 ? 0755u : 0555u;
}
