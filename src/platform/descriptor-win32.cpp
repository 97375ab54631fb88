#include "platform/descriptor.h"

#include <io.h>

#include <climits>

namespace {

// A console of older Windows fails a single write of 64 KiB or more.
constexpr size_t LARGEST_WRITE = size_t{32} * 1024;

}  // namespace

long read_some(int fd, char* into, size_t size) {
  int n = _read(fd, into, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
  return n < 0 ? -1 : n;
}

bool write_all(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    unsigned chunk = static_cast<unsigned>(count < LARGEST_WRITE ? count : LARGEST_WRITE);
    int n = _write(fd, bytes, chunk);
    if (n <= 0)
      return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool close_descriptor(int fd) {
  return fd < 0 || _close(fd) == 0;
}
