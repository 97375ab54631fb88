/*
 * The Windows side of the local file calls, made with the C runtime's descriptors; only the
 * current drive comes from the Windows API.
 */
#include "ssh/local_file.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>
#include <windows.h>

namespace {

// Not inherited by ssh.exe, and binary.
constexpr int OWN_BINARY = _O_NOINHERIT | _O_BINARY;

}  // namespace

int open_read_only(const std::string& path) {
  return _open(path.c_str(), _O_RDONLY | OWN_BINARY);
}

// The 64-bit size: a file of 2 GiB or more is measured whole.
bool describe_file(int fd, file_kind* kind, source_file* source) {
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0)
    return false;
  const unsigned type = st.st_mode & _S_IFMT;
  *kind = type == _S_IFREG   ? file_kind::REGULAR
          : type == _S_IFDIR ? file_kind::FOLDER
                             : file_kind::OTHER;
  source->mode = st.st_mode;
  source->size = st.st_size;
  return true;
}

int open_null_device(bool for_writing) {
  return _open("NUL", (for_writing ? _O_WRONLY : _O_RDONLY) | OWN_BINARY);
}

// The 64-bit call, since a long has 32 bits here and could not hold a large N.
bool rewind_by(int fd, long long n) {
  return _lseeki64(fd, -n, SEEK_CUR) != -1;
}

path_forms local_path_forms() {
  path_forms forms;
  forms.windows = true;
  char folder[MAX_PATH + 1];
  const DWORD length = GetCurrentDirectoryA(sizeof folder, folder);
  // The call returns 0 when it fails and the size it needs when the buffer is too small; in both
  // cases FOLDER holds no path to read. A UNC folder has a backslash at 1, and the drive stays
  // empty.
  if (length >= 2 && length <= MAX_PATH && folder[1] == ':')
    forms.drive = std::string(folder, 2);
  return forms;
}
