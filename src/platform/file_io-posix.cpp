#include "platform/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text_file.h"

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

}  // namespace

int create_file_anew(const std::string& path) {
  // A link is not followed: the run's files stay the folder's own, wherever a link
  // someone left in it points.
  return open_without_blocking(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
}

int open_for_reading(const std::string& path) {
  int fd = open_without_blocking(path, O_RDONLY, 0);
  if (fd < 0)
    return -1;
  // Only a regular file has an end that reading reaches.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void close_file(int fd) {
  if (fd >= 0)
    ::close(fd);
}

bool is_symbolic_link(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool same_file_name(const std::string& a, const std::string& b) {
  return a == b;
}
