#include "platform/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

// An open-file-description lock belongs to this one open of the file: closing
// another descriptor of the same file, as reading a job's input may, leaves it
// alone, where a process's record lock would go with it. Kernels without them get
// the record lock, the best they have.
int set_lock(int fd, int command_ofd, int command_plain) {
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, command_ofd, &whole) == 0)
    return 0;
  if (errno != EINVAL)
    return -1;
  return fcntl(fd, command_plain, &whole);
}

// The holder writes its process id into the file once it has the lock; a holder
// that has only just taken it is given a moment to.
int holder_written_in(int fd) {
  const timespec pause{0, 10L * 1000 * 1000};
  for (int attempt = 0; attempt < 50; ++attempt) {
    char text[24] = {};
    ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got > 0 && text[got - 1] == '\n')
      return atoi(text);
    nanosleep(&pause, nullptr);
  }
  return 0;
}

bool write_holder(int fd) {
  char text[24];
  int length = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
  return ftruncate(fd, 0) == 0 && pwrite(fd, text, length, 0) == length;
}

}  // namespace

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
  // No child inherits the lock, and it goes when the process does. The descriptor
  // stays open for the rest of its life.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (set_lock(fd, F_OFD_SETLK, F_SETLK) == 0) {
      if (write_holder(fd))
        return lock_result::HELD;
      break;
    }
    if (errno == EINTR)
      continue;
    if (errno != EACCES && errno != EAGAIN)
      break;
    *holder = holder_written_in(fd);
    ::close(fd);
    return lock_result::HELD_BY_OTHER;
  }
  ::close(fd);
  return lock_result::FAILED;
}
