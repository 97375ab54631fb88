// A local file replaced whole: the bytes go to a temporary file beside it, which
// is renamed over it only once complete, so that a copy that fails leaves the old
// file as it was and a running program's file is replaced, not written into.
#pragma once

#include <string>

struct file_replacement {
  std::string target;
  std::string temp;
  int fd = -1;
  // POSIX: the target's folder, opened part by part without following a link;
  // the temporary file is made and renamed in it, so both stay there whatever
  // takes the folder's name meanwhile. temp is then a name in it.
  int folder = -1;
  std::string leaf;
  size_t followed = 0;  // as begin_replacement was given it
};

// TARGET, or TARGET/NAME when TARGET ends with "/" or is a folder.
std::string local_target(const std::string& target, const std::string& name);

// Creates the temporary file in TARGET's folder (mode 600 until committed), open
// for reading and writing. False
// with errno set: on POSIX ELOOP when a folder on TARGET's way after its first
// FOLLOWED bytes is a symbolic link (on Windows EACCES for a reparse point).
bool begin_replacement(const std::string& target, size_t followed, file_replacement* r);

// Gives the temporary file MODE and renames it over the target. False with errno
// set; the temporary file is gone either way.
bool commit_replacement(file_replacement* r, unsigned mode);

// Removes the temporary file.
void abandon_replacement(file_replacement* r);

// The temporary file's size, and its last N bytes into TAIL (all of them when it
// is shorter): a child that wrote into it has ended. False with errno set.
bool read_temp_tail(const file_replacement& r, size_t n, long long* size, std::string* tail);

// Cuts the temporary file to its first SIZE bytes. False with errno set.
bool cut_temp(const file_replacement& r, long long size);

// The mode a local file of mode ST_MODE (as stat gives it) is sent to a host with.
unsigned upload_mode(unsigned st_mode);
