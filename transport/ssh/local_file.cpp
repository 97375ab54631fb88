// What opening a copy's source means alike on every system.
#include "ssh/local_file.h"

#include <cerrno>

#include "platform/descriptor.h"

bool open_source(const std::string& path, source_file* source) {
  int fd = open_read_only(path);
  if (fd < 0)
    return false;
  file_kind kind = file_kind::OTHER;
  bool described = describe_file(fd, &kind, source);
  if (!described || kind != file_kind::REGULAR) {
    // Chosen before the close, which may change errno: fstat's own error if describing failed,
    // EISDIR for a folder, EINVAL for other non-regular files such as a device.
    int error = !described ? errno : kind == file_kind::FOLDER ? EISDIR : EINVAL;
    close_descriptor(fd);
    errno = error;
    return false;
  }
  source->fd = fd;
  return true;
}
