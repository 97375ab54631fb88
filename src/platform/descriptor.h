// The calls on an open descriptor that the master and the SSH adapters both make:
// one copy in the small library both link (taskvane_os), so that a name is never
// defined twice.
#pragma once

#include <cstddef>

// Reads what is there, up to size bytes. Returns the count, 0 at the end of the
// file, -1 on a failed read (errno says why).
long read_some(int fd, char* into, size_t size);
// Writes all the bytes. Returns false when a write failed (errno says why).
bool write_all(int fd, const char* bytes, size_t count);
// Closes fd unless it is below 0 (none was opened). Returns false when the close
// failed (data not written after all).
bool close_descriptor(int fd);
