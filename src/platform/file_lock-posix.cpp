#include "platform/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

lock_result lock_for_life(const std::string& path, int* holder) {
  *holder = 0;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return lock_result::FAILED;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return lock_result::FAILED;
  }
  // A record lock belongs to the process: no child inherits it, and it goes when
  // the process does. The descriptor stays open for the rest of its life.
  for (int attempt = 0; attempt < 10; ++attempt) {
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &whole) == 0)
      return lock_result::HELD;
    if (errno == EINTR)
      continue;
    if (errno != EACCES && errno != EAGAIN)
      break;
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
      *holder = static_cast<int>(probe.l_pid);
      ::close(fd);
      return lock_result::HELD_BY_OTHER;
    }
    // The holder let go in between: try again.
  }
  ::close(fd);
  return lock_result::FAILED;
}
