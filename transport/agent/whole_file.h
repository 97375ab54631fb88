// The agent's files: one written whole into a temporary file beside it, its
// byte count checked, then renamed over the path; one read with its size first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/protocol.h"

struct file_being_written {
  int fd = -1;
  std::string temp;  // the temporary file, beside the path
  std::string path;
  uint32_t mode = 0;
  uint64_t size = 0;  // as the request gave it
  uint64_t got = 0;
};

// Each returns 0, or the errno of what failed; what failed leaves no temporary
// file. TAG makes the temporary file's name this request's.
int start_write(const write_body& request, const std::string& tag, file_being_written* file);
int write_part(file_being_written* file, const char* bytes, size_t size);
// Mode, close and rename; the count is the caller's to check first.
int finish_write(file_being_written* file);
void abandon_write(file_being_written* file);

// Opens a regular file to read, with its size. 0 or the errno (EISDIR for what
// is not a regular file).
int open_read(const std::string& path, int* fd, uint64_t* size);
