// The fuzz input as a file to read through a descriptor, as the word reader
// reads the lists: a file of the current directory's scratch folder would do, but
// memfd costs no disk.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>

struct memory_file {
  int fd = -1;
  explicit memory_file(const std::string& bytes) {
    fd = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0)
      return;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    if (done != bytes.size() || lseek(fd, 0, SEEK_SET) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~memory_file() {
    if (fd >= 0)
      close(fd);
  }
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;
};
