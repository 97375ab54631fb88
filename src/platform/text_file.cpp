#include "platform/text_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_for_reading(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return -1;
  // A directory opens for reading here, but it is no file to read.
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool can_open_for_reading(const std::string& path) {
  int fd = open_for_reading(path);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

void close_file(int fd) {
  if (fd >= 0)
    ::close(fd);
}

TextWriter* create_text_file(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return nullptr;
  TextWriter* file = new TextWriter;
  file->out.fd = fd;
  register_output(&file->out);
  return file;
}

bool text_write(TextWriter* file, const std::string& text) {
  return output_write(file->out, text);
}

bool text_flush(TextWriter* file) {
  return output_flush(file->out);
}

bool close_text_file(TextWriter* file) {
  unregister_output(&file->out);
  bool ok = output_flush(file->out);
  if (::close(file->out.fd) != 0)
    ok = false;
  delete file;
  return ok;
}
