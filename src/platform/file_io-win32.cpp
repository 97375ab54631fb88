#include "platform/file_io.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/folder_walk.h"
#include "platform/replacement_files.h"

namespace {

// A CRT descriptor in binary mode over a handle that no child inherits (a handle
// that CreateFile makes without security attributes is not inheritable).
int descriptor_for(HANDLE handle, int flags) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0)
    CloseHandle(handle);
  return fd;
}

file_identity identity_from(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The folder that holds PATH's last part, with its separator ("." for none).
std::string folder_of(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? "." : path.substr(0, separator + 1);
}

// Letters of either case are one, and dots that end a part of a path are dropped
// by the file system ("out." is "out"); everything else is compared as it stands.
std::string as_the_file_system_compares(const std::string& name) {
  std::string folded;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '.') {
      size_t end = name.find_first_not_of('.', i);
      if (end == std::string::npos || name[end] == '/') {
        i = (end == std::string::npos ? name.size() : end) - 1;
        continue;
      }
    }
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return folded;
}

}  // namespace

path_links links_on_path(const std::string& path) {
  if (reached_through_link(path, 0))
    return path_links::THROUGH_LINK;
  const size_t separator = path.find_last_of("/\\");
  if (separator != std::string::npos && separator > 0) {
    const DWORD folder = GetFileAttributesA(path.substr(0, separator).c_str());
    if (folder == INVALID_FILE_ATTRIBUTES || !(folder & FILE_ATTRIBUTE_DIRECTORY))
      return path_links::MISSING_FOLDER;
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return path_links::NONE;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return path_links::LINK;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return path_links::NONE;
  // The link itself, not what it leads to, is looked at.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return path_links::NONE;
  BY_HANDLE_FILE_INFORMATION info;
  const bool hard_linked = GetFileInformationByHandle(h, &info) && info.nNumberOfLinks > 1;
  CloseHandle(h);
  return hard_linked ? path_links::HARD_LINKED : path_links::NONE;
}

int create_file_anew(const std::string& path) {
  // A link is not followed: the run's files stay the folder's own.
  if (link_refusal(links_on_path(path)))
    return -1;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return -1;
  return descriptor_for(h, _O_WRONLY);
}

int open_for_appending(const std::string& path) {
  if (link_refusal(links_on_path(path)))
    return -1;
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
  HANDLE h =
      CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return -1;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return -1;
  }
  return descriptor_for(h, _O_WRONLY | _O_APPEND);
}

bool sync_descriptor(int fd, sync_counts* counts) {
  if (_commit(fd) != 0)
    return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (counts && GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info))
    count_sync(counts, identity_from(info));
  return true;
}

int open_for_reading(const std::string& path) {
  // A directory needs FILE_FLAG_BACKUP_SEMANTICS to be opened, so it fails here;
  // a pipe, a console or another device opens without waiting and is refused by
  // its type: only a disk file has an end that reading reaches.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return -1;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return -1;
  }
  return descriptor_for(h, _O_RDONLY);
}

bool stamp_of(const std::string& path, file_stamp* stamp) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
    return false;
  stamp->bytes = static_cast<long long>(
      (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  // 100 ns steps since 1601.
  const unsigned long long ticks =
      (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  const unsigned long long TICKS_TO1970 = 116444736000000000ULL;
  stamp->written_ns = static_cast<long long>(ticks - TICKS_TO1970) * 100;
  return true;
}

bool can_replace_file(const std::string& path) {
  if (reached_through_link(path, 0))
    return false;
  const std::string temporary = replacement_name(path);
  HANDLE h = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  CloseHandle(h);
  return true;
}

bool replace_file_whole(const std::string& path, const std::string& content, sync_counts* counts) {
  // A link as the file itself is replaced by the move, not written through.
  if (reached_through_link(path, 0))
    return false;
  const std::string temporary = replacement_name(path);
  HANDLE h = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  int fd = descriptor_for(h, _O_WRONLY);
  if (fd < 0)
    return false;
  bool ok = write_all(fd, content.data(), content.size()) && sync_descriptor(fd, counts);
  ok = _close(fd) == 0 && ok;
  if (!ok || !MoveFileExA(temporary.c_str(), path.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(temporary.c_str());
    return false;
  }
  // The write-through move is kept on the disk, the folder's entry with it: the
  // folder's sync of POSIX.
  file_identity folder;
  if (counts && identity_of(folder_of(path), &folder))
    count_sync(counts, folder);
  return true;
}

bool is_symbolic_link(const std::string& path) {
  // Symbolic links and junctions are both reparse points.
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool same_file_name(const std::string& a, const std::string& b) {
  return as_the_file_system_compares(a) == as_the_file_system_compares(b);
}

std::string file_name_key(const std::string& name) {
  return as_the_file_system_compares(name);
}

bool identity_of(const std::string& path, file_identity* identity) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (ok)
    *identity = identity_from(info);
  return ok;
}

bool can_open_for_reading(const std::string& path, file_identity* identity) {
  int fd = open_for_reading(path);
  if (fd < 0)
    return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (identity &&
      GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info) != 0)
    *identity = identity_from(info);
  close_descriptor(fd);
  return true;
}
