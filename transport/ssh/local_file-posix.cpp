#include "ssh/local_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool open_source(const std::string& path, SourceFile* source) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  bool stated = fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    int error = !stated ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = error;
    return false;
  }
  source->fd = fd;
  source->mode = st.st_mode;
  source->size = st.st_size;
  return true;
}

int open_null_device(bool for_writing) {
  return open("/dev/null", (for_writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
}
