/*
 * Opens the folder that will hold a file by stepping down the path one descriptor at a time, each
 * part opened relative to the folder before it. Only the current folder's descriptor is kept, and
 * the caller owns the last one. Failures come back as -1 with errno telling the reason.
 */
#include "platform/folder_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int open_folder_at(int at, const char* name) {
  int fd;
  do {
    fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // Linux says ENOTDIR for a link with O_DIRECTORY: a link is told as one.
  struct stat info;
  if (fd < 0 && errno == ENOTDIR && fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode))
    errno = ELOOP;
  return fd;
}

}  // namespace

int open_folder_of(const std::string& path, std::string* leaf) {
  return open_folder_below(path, 0, leaf);
}

int open_folder_below(const std::string& path, size_t followed, std::string* leaf) {
  const size_t last_slash = path.rfind('/');
  *leaf = last_slash == std::string::npos ? path : path.substr(last_slash + 1);
  if (leaf->empty() || *leaf == "." || *leaf == "..") {
    errno = EISDIR;
    return -1;
  }
  // A prefix reaching past the last slash is dropped, and the whole path is then walked without
  // following links.
  if (last_slash == std::string::npos || followed > last_slash)
    followed = 0;
  int folder;
  if (followed > 0) {
    do {
      folder = open(path.substr(0, followed).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (folder < 0 && errno == EINTR);
  } else {
    folder = open_folder_at(AT_FDCWD, !path.empty() && path[0] == '/' ? "/" : ".");
  }
  // For "own//./new" the parts are "own", "" and ".", and only the first is opened; ".." is opened
  // like a named folder.
  size_t start = followed;
  while (folder >= 0 && last_slash != std::string::npos && start < last_slash) {
    size_t end = path.find('/', start);
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".")
      continue;
    const int next = open_folder_at(folder, part.c_str());
    // close may change errno, so the reason next failed is kept across it; a failed next also ends
    // the loop.
    const int error = errno;
    ::close(folder);
    errno = error;
    folder = next;
  }
  return folder;
}
