// What opening a copy's source means alike on every system.
#include "ssh/local_file.h"

#include <cerrno>

#include "platform/descriptor.h"

bool open_source(const std::string& path, SourceFile* source) {
  int fd = open_read_only(path);
  if (fd < 0)
    return false;
  FileKind kind = FileKind::kOther;
  bool described = describe_file(fd, &kind, source);
  if (!described || kind != FileKind::kRegular) {
    int error = !described ? errno : kind == FileKind::kFolder ? EISDIR : EINVAL;
    close_descriptor(fd);
    errno = error;
    return false;
  }
  source->fd = fd;
  return true;
}
