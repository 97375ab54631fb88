#include "ssh/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>

int open_read_only(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

bool describe_file(int fd, FileKind* kind, SourceFile* source) {
  struct stat st;
  if (fstat(fd, &st) != 0)
    return false;
  *kind = S_ISREG(st.st_mode)   ? FileKind::kRegular
          : S_ISDIR(st.st_mode) ? FileKind::kFolder
                                : FileKind::kOther;
  source->mode = st.st_mode;
  source->size = st.st_size;
  return true;
}

int open_null_device(bool for_writing) {
  return open("/dev/null", (for_writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
}
