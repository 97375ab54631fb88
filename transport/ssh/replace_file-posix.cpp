/*
 * Writes a local file's new contents under a temporary name in the target's folder, then renames
 * it into place. begin_replacement fills the record that the other calls share, and either
 * commit_replacement or abandon_replacement ends it by releasing both descriptors. In between,
 * read_temp_tail and cut_temp work through the open descriptor, not the name.
 */
#include "ssh/replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/folder_walk.h"

std::string local_target(const std::string& target, const std::string& name) {
  if (!target.empty() && target.back() == '/')
    return target + name;
  struct stat st;
  // stat follows links, so a link to a folder counts as one; a target that can't be examined is
  // taken as a file name.
  if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return target + "/" + name;
  return target;
}

namespace {

void close_folder(file_replacement* r) {
  if (r->folder >= 0)
    close(r->folder);
  r->folder = -1;
}

}  // namespace

bool begin_replacement(const std::string& target, size_t followed, file_replacement* r) {
  std::string leaf;
  const int folder = open_folder_below(target, followed, &leaf);
  if (folder < 0)
    return false;
  // Our process id and a count make the name, as mkostemp's letters did, but in
  // the folder opened here; O_EXCL makes sure it is new.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name =
        "." + leaf + ".rcp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    int fd;
    do {
      fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST)
      continue;
    if (fd < 0) {
      const int error = errno;
      close(folder);
      errno = error;
      return false;
    }
    // Filled in only on success: a failed begin leaves the record untouched.
    r->target = target;
    r->temp = name;
    r->fd = fd;
    r->folder = folder;
    r->leaf = leaf;
    return true;
  }
  close(folder);
  errno = EEXIST;
  return false;
}

bool commit_replacement(file_replacement* r, unsigned mode) {
  // The mode is set before the rename, so the target's name never shows the temporary 0600.
  bool ok = fchmod(r->fd, mode & 0777u) == 0;
  int saved = errno;
  // close can report a late write error, which must stop the rename; an earlier error keeps its
  // errno.
  if (close(r->fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  r->fd = -1;
  if (ok && renameat(r->folder, r->temp.c_str(), r->folder, r->leaf.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlinkat(r->folder, r->temp.c_str(), 0);
    errno = saved;
  }
  close_folder(r);
  return ok;
}

// Does nothing after a commit, which leaves both descriptors at -1.
void abandon_replacement(file_replacement* r) {
  if (r->fd >= 0)
    close(r->fd);
  r->fd = -1;
  if (r->folder >= 0)
    unlinkat(r->folder, r->temp.c_str(), 0);
  close_folder(r);
}

bool read_temp_tail(const file_replacement& r, size_t n, long long* size, std::string* tail) {
  struct stat st;
  if (fstat(r.fd, &st) != 0)
    return false;
  *size = st.st_size;
  // With n 4, a 10-byte file is read from 6, a 3-byte one from 0.
  const off_t from = st.st_size > static_cast<off_t>(n) ? st.st_size - static_cast<off_t>(n) : 0;
  tail->resize(static_cast<size_t>(st.st_size - from));
  size_t have = 0;
  while (have < tail->size()) {
    const ssize_t got =
        pread(r.fd, &(*tail)[have], tail->size() - have, from + static_cast<off_t>(have));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      // The file shrank after fstat; end of file sets no errno itself.
      if (got == 0)
        errno = EIO;
      return false;
    }
    have += static_cast<size_t>(got);
  }
  return true;
}

bool cut_temp(const file_replacement& r, long long size) {
  return ftruncate(r.fd, static_cast<off_t>(size)) == 0;
}

unsigned upload_mode(unsigned st_mode) {
  // Drops the file type: 0100755 gives 0755.
  return st_mode & 07777u;
}
