#include "ssh/local_file.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace {

// Not inherited by ssh.exe, and binary.
constexpr int kOwnBinary = _O_NOINHERIT | _O_BINARY;

}  // namespace

bool open_source(const std::string& path, SourceFile* source) {
  int fd = _open(path.c_str(), _O_RDONLY | kOwnBinary);
  if (fd < 0)
    return false;
  struct _stat64 st;
  bool stated = _fstat64(fd, &st) == 0;
  if (!stated || (st.st_mode & _S_IFMT) != _S_IFREG) {
    int error = !stated ? errno : (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : EINVAL;
    _close(fd);
    errno = error;
    return false;
  }
  source->fd = fd;
  source->mode = st.st_mode;
  source->size = st.st_size;
  return true;
}

int open_null_device(bool for_writing) {
  return _open("NUL", (for_writing ? _O_WRONLY : _O_RDONLY) | kOwnBinary);
}
