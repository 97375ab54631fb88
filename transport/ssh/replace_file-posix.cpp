/*
 * Builds the new contents in a hidden file in the target's own folder, so that a plain rename can
 * put it in place. After a begin that succeeds, the caller writes to r->fd and then either commits
 * or abandons. Both close the descriptor and set it to -1.
 */
#include "ssh/replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

std::string local_target(const std::string& target, const std::string& name) {
  if (!target.empty() && target.back() == '/')
    return target + name;
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return target + "/" + name;
  return target;
}

bool begin_replacement(const std::string& target, file_replacement* r) {
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
  if (leaf.empty()) {
    errno = EISDIR;
    return false;
  }
  // "/a/b" gives "/a/.b.rcpXXXXXX"; mkostemp overwrites the X's in place, hence the writable,
  // NUL-terminated copy.
  std::string pattern = dir + "." + leaf + ".rcpXXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    return false;
  r->target = target;
  r->temp = name.data();
  r->fd = fd;
  return true;
}

bool commit_replacement(file_replacement* r, unsigned mode) {
  // Set before the rename, so the target never shows up with mode 600; 04755 becomes 0755.
  bool ok = fchmod(r->fd, mode & 0777u) == 0;
  int saved = errno;
  // close can report a late write error, which must stop the rename; an earlier fchmod error keeps
  // its errno.
  if (close(r->fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  r->fd = -1;
  if (ok && rename(r->temp.c_str(), r->target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(r->temp.c_str());
    errno = saved;
  }
  return ok;
}

void abandon_replacement(file_replacement* r) {
  if (r->fd >= 0)
    close(r->fd);
  r->fd = -1;
  unlink(r->temp.c_str());
}

unsigned upload_mode(unsigned st_mode) {
  // Drops the file type bits: 0100644 becomes 0644.
  return st_mode & 07777u;
}
