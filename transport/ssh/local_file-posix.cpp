/*
 * The POSIX side of the local file calls: thin wrappers that leave errno as the system call set
 * it.
 */
#include "ssh/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_read_only(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

bool describe_file(int fd, file_kind* kind, source_file* source) {
  struct stat st;
  // Asks the open descriptor, not the path, so the answer is about the very file that will be
  // read.
  if (fstat(fd, &st) != 0)
    return false;
  *kind = S_ISREG(st.st_mode)   ? file_kind::REGULAR
          : S_ISDIR(st.st_mode) ? file_kind::FOLDER
                                : file_kind::OTHER;
  source->mode = st.st_mode;
  source->size = st.st_size;
  return true;
}

int open_null_device(bool for_writing) {
  return open("/dev/null", (for_writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
}

// Fails on a pipe, which has no offset to move.
bool rewind_by(int fd, long long n) {
  return lseek(fd, static_cast<off_t>(-n), SEEK_CUR) != static_cast<off_t>(-1);
}

path_forms local_path_forms() {
  return {};
}
