#include "platform/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

int create_file_anew(const std::string& path) {
  // A link is not followed: the run's files stay the folder's own, wherever a link
  // someone left in it points.
  return open_without_blocking(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
}

int open_for_appending(const std::string& path) {
  return regular_only(open_without_blocking(path, O_WRONLY | O_APPEND | O_NOFOLLOW, 0));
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

// The new file beside the one to replace, made by this call alone: -1 when the
// name is there already.
int create_replacement(const std::string& temporary) {
  int fd;
  do {
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

bool can_replace_file(const std::string& path) {
  const std::string temporary = replacement_name(path);
  const int fd = create_replacement(temporary);
  if (fd < 0)
    return false;
  ::close(fd);
  unlink(temporary.c_str());
  return true;
}

bool replace_file_whole(const std::string& path, const std::string& content, sync_counts* counts) {
  const std::string temporary = replacement_name(path);
  const int fd = create_replacement(temporary);
  if (fd < 0)
    return false;
  bool ok = write_all(fd, content.data(), content.size()) && sync_descriptor(fd, counts);
  ok = ::close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  // The rename itself is kept once the folder's entry is on the disk.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    sync_descriptor(dir, counts);
    ::close(dir);
  }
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
