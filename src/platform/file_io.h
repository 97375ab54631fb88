// The platform's file descriptors under text files, the word reader and the
// console: the few calls that differ between systems, so that the buffering and
// the word splitting are one code on all of them. Every descriptor the system
// opens stays out of the commands it starts.
#pragma once

#include <cstddef>
#include <string>

// Reads what is there, up to size bytes. Returns the count, 0 at the end of the
// file, -1 on a failed read.
long read_some(int fd, char* into, size_t size);
// Writes all the bytes. Returns false when a write failed.
bool write_all(int fd, const char* bytes, size_t count);

// Creates the file anew (emptied if it exists) for writing, without blocking and
// without following a symbolic link: a link fails. Returns the descriptor or -1.
int create_file_anew(const std::string& path);
// Makes what was written to fd durable. False when that failed.
bool sync_descriptor(int fd);
// Returns false when the close failed (data not written after all).
bool close_descriptor(int fd);
