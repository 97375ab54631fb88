#include "platform/text_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// O_NONBLOCK keeps a FIFO without a writer (or reader) from holding the open; it
// is cleared again so that reads and writes wait as usual.
int open_without_blocking(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return -1;
  int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int open_for_reading(const std::string& path) {
  int fd = open_without_blocking(path, O_RDONLY, 0);
  if (fd < 0)
    return -1;
  // Only a regular file has an end that reading reaches.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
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

bool same_file_name(const std::string& a, const std::string& b) {
  return a == b;
}

TextWriter* create_text_file(const std::string& path) {
  int fd = open_without_blocking(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0)
    return nullptr;
  TextWriter* file = new TextWriter;
  file->out.fd = fd;
  register_output(&file->out);
  return file;
}

TextWriter* create_log_file(const std::string& path) {
  int fd = open_without_blocking(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0)
    return nullptr;
  TextWriter* file = new TextWriter;
  file->out.fd = fd;
  file->out.buffered = false;
  file->out.crlf = false;
  return file;
}

bool text_write(TextWriter* file, const std::string& text) {
  return output_write(file->out, text);
}

bool text_flush(TextWriter* file) {
  return output_flush(file->out);
}

bool close_text_file(TextWriter* file) {
  if (file->out.buffered)
    unregister_output(&file->out);
  bool ok = output_flush(file->out);
  if (::close(file->out.fd) != 0)
    ok = false;
  delete file;
  return ok;
}
