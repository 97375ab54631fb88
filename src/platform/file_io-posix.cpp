#include "platform/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folder_walk.h"
#include "platform/replacement_files.h"

namespace {

// O_NONBLOCK keeps a FIFO without a writer (or reader) from holding the open; it
// is cleared again so that reads and writes wait as usual.
int open_without_blocking(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return -1;
  int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The descriptor when it is a regular file's, which has an end that reading
// reaches; otherwise it is closed and -1.
int regular_only(int fd) {
  if (fd < 0)
    return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

file_identity identity_from(const struct stat& info) {
  return {static_cast<unsigned long long>(info.st_dev),
          static_cast<unsigned long long>(info.st_ino)};
}

// Opens LEAF of FOLDER for writing, never through a link, and refuses a file of
// more than one hard link before anything of it is changed: the emptying comes
// after the look, so it is of this file alone.
int open_own_file(int folder, const std::string& leaf, int flags, bool empty_it) {
  int fd;
  do {
    fd = openat(folder, leaf.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return -1;
  struct stat info;
  const int status = fstat(fd, &info) == 0 ? fcntl(fd, F_GETFL) : -1;
  const bool hard_linked = status >= 0 && S_ISREG(info.st_mode) && info.st_nlink > 1;
  if (status < 0 || hard_linked || (empty_it && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) ||
      fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
    const int error = hard_linked ? EMLINK : errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int open_own_file(const std::string& path, int flags, bool empty_it) {
  std::string leaf;
  const int folder = open_folder_of(path, &leaf);
  if (folder < 0)
    return -1;
  const int fd = open_own_file(folder, leaf, flags, empty_it);
  const int error = errno;
  ::close(folder);
  errno = error;
  return fd;
}

}  // namespace

int create_file_anew(const std::string& path) {
  return open_own_file(path, O_WRONLY | O_CREAT, true);
}

int open_for_appending(const std::string& path) {
  return regular_only(open_own_file(path, O_WRONLY | O_APPEND, false));
}

path_links links_on_path(const std::string& path) {
  std::string leaf;
  const int folder = open_folder_of(path, &leaf);
  if (folder < 0)
    return errno == ELOOP ? path_links::THROUGH_LINK : path_links::MISSING_FOLDER;
  struct stat info;
  const bool there = fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  ::close(folder);
  if (!there)
    return path_links::NONE;
  if (S_ISLNK(info.st_mode))
    return path_links::LINK;
  if (!S_ISDIR(info.st_mode) && info.st_nlink > 1)
    return path_links::HARD_LINKED;
  return path_links::NONE;
}

bool sync_descriptor(int fd, sync_counts* counts) {
  if (fsync(fd) != 0)
    return false;
  struct stat info;
  if (counts && fstat(fd, &info) == 0)
    count_sync(counts, identity_from(info));
  return true;
}

bool can_open_for_reading(const std::string& path, file_identity* identity) {
  // As open_for_reading, without the clearing of O_NONBLOCK: nothing is read.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return false;
  struct stat info;
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  if (regular && identity)
    *identity = identity_from(info);
  return regular;
}

bool identity_of(const std::string& path, file_identity* identity) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    return false;
  *identity = identity_from(info);
  return true;
}

int open_for_reading(const std::string& path) {
  return regular_only(open_without_blocking(path, O_RDONLY, 0));
}

bool stamp_of(const std::string& path, file_stamp* stamp) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    return false;
  stamp->bytes = static_cast<long long>(info.st_size);
  stamp->written_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL +
                      static_cast<long long>(info.st_mtim.tv_nsec);
  return true;
}

namespace {

// The new file beside the one to replace, in FOLDER, made by this call alone: -1
// when the name is there already. Its name (replacement_files.h) is of the leaf
// alone, in the folder as opened.
int create_replacement(int folder, const std::string& temporary) {
  int fd;
  do {
    fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The folder of PATH, opened without links, for the calls below; closed at the end.
struct own_folder {
  std::string leaf;
  int fd;
  explicit own_folder(const std::string& path) : fd(open_folder_of(path, &leaf)) {}
  ~own_folder() {
    if (fd >= 0)
      ::close(fd);
  }
  own_folder(const own_folder&) = delete;
  own_folder& operator=(const own_folder&) = delete;
};

}  // namespace

bool can_replace_file(const std::string& path) {
  const own_folder folder(path);
  if (folder.fd < 0)
    return false;
  const std::string temporary = replacement_name(folder.leaf);
  const int fd = create_replacement(folder.fd, temporary);
  if (fd < 0)
    return false;
  ::close(fd);
  unlinkat(folder.fd, temporary.c_str(), 0);
  return true;
}

bool replace_file_whole(const std::string& path, const std::string& content, sync_counts* counts) {
  // The new file and its rename are both made in the folder opened once, so the
  // file lands there even if a link takes the folder's name meanwhile.
  const own_folder folder(path);
  if (folder.fd < 0)
    return false;
  const std::string temporary = replacement_name(folder.leaf);
  const int fd = create_replacement(folder.fd, temporary);
  if (fd < 0)
    return false;
  bool ok = write_all(fd, content.data(), content.size()) && sync_descriptor(fd, counts);
  ok = ::close(fd) == 0 && ok;
  if (!ok || renameat(folder.fd, temporary.c_str(), folder.fd, folder.leaf.c_str()) != 0) {
    unlinkat(folder.fd, temporary.c_str(), 0);
    return false;
  }
  // The rename itself is kept once the folder's entry is on the disk.
  sync_descriptor(folder.fd, counts);
  return true;
}

bool is_symbolic_link(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool same_file_name(const std::string& a, const std::string& b) {
  return a == b;
}

std::string file_name_key(const std::string& name) {
  return name;
}
