// The local files rcp opens itself: the source of a copy and the null device. Each
// is opened so that no child inherits it and, on Windows, in binary mode, so that
// no byte is changed on its way.
#pragma once

#include <string>

struct source_file {
  int fd = -1;
  unsigned mode = 0;   // as stat gives it
  long long size = 0;  // in bytes
};

// Opens PATH for reading; it must be a regular file. False with errno set (EISDIR
// for a folder, EINVAL for anything else that is no regular file).
bool open_source(const std::string& path, source_file* source);

// The null device, "/dev/null" or "NUL", for reading or for writing; -1 when it
// cannot be opened.
int open_null_device(bool for_writing);

// Moves FD's offset back by N bytes, which were read and are to be read again;
// false with errno set.
bool rewind_by(int fd, long long n);

// What each system does its own way, under open_source.
enum class file_kind { REGULAR, FOLDER, OTHER };
// PATH opened for reading; -1 with errno set.
int open_read_only(const std::string& path);
// What FD is, its mode bits and size; false with errno set.
bool describe_file(int fd, file_kind* kind, source_file* source);

// How this system writes local paths: whether in Windows' forms, and then the
// current folder's drive ("C:"; "" when it has none, a UNC folder).
struct path_forms {
  bool windows = false;
  std::string drive;
};
path_forms local_path_forms();
