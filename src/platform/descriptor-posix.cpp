/*
 * Wraps read, write and close so that a signal arriving during a read or write does not look like
 * a failure.
 */
#include "platform/descriptor.h"

#include <errno.h>
#include <unistd.h>

long read_some(int fd, char* into, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, into, size);
    if (n < 0 && errno == EINTR)
      continue;
    return n < 0 ? -1 : static_cast<long>(n);
  }
}

bool write_all(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    // A write may take only part: after 4 of 10 bytes, the next round offers the other 6.
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool close_descriptor(int fd) {
  return fd < 0 || ::close(fd) == 0;
}
