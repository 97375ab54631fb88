#include "agent/whole_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptor.h"

int start_write(const write_body& request, const std::string& tag, file_being_written* file) {
  const size_t slash = request.path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : request.path.substr(0, slash + 1);
  const std::string name =
      slash == std::string::npos ? request.path : request.path.substr(slash + 1);
  if (name.empty())
    return EISDIR;
  // A temporary file left by an agent that was killed may hold the name: the
  // next one is tried.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = folder;
    temp += '.';
    temp += name;
    temp += ".taskvane-";
    temp += tag;
    if (attempt > 0)
      temp += '-' + std::to_string(attempt);
    const int fd =
        open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd >= 0) {
      file->fd = fd;
      file->temp = temp;
      file->path = request.path;
      file->mode = request.mode;
      file->size = request.size;
      file->got = 0;
      return 0;
    }
    if (errno != EEXIST)
      return errno;
  }
  return EEXIST;
}

int write_part(file_being_written* file, const char* bytes, size_t size) {
  if (!write_all(file->fd, bytes, size))
    return errno;
  file->got += size;
  return 0;
}

int finish_write(file_being_written* file) {
  struct stat written;
  int error = 0;
  if (fstat(file->fd, &written) != 0 || fchmod(file->fd, static_cast<mode_t>(file->mode)) != 0)
    error = errno;
  else if (static_cast<uint64_t>(written.st_size) != file->size)
    error = EIO;
  const int fd = file->fd;
  file->fd = -1;
  // A close that fails (a network file system's late write) fails the copy.
  if (close(fd) != 0 && error == 0)
    error = errno;
  if (error == 0 && rename(file->temp.c_str(), file->path.c_str()) != 0)
    error = errno;
  if (error != 0)
    unlink(file->temp.c_str());
  return error;
}

void abandon_write(file_being_written* file) {
  if (file->fd >= 0) {
    close(file->fd);
    file->fd = -1;
    unlink(file->temp.c_str());
  }
}

int open_read(const std::string& path, int* fd, uint64_t* size) {
  const int opened = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (opened < 0)
    return errno;
  struct stat info;
  int error = 0;
  if (fstat(opened, &info) != 0)
    error = errno;
  else if (!S_ISREG(info.st_mode))
    error = EISDIR;
  if (error != 0) {
    close(opened);
    return error;
  }
  *fd = opened;
  *size = static_cast<uint64_t>(info.st_size);
  return 0;
}
