// The platform's file descriptors under text files, the word reader and the
// console: the few calls that differ between systems, so that the buffering and
// the word splitting are one code on all of them. Every descriptor the system
// opens stays out of the commands it starts. Reading, writing and closing one are
// in descriptor.h, which the SSH adapters share.
#pragma once

#include <string>

#include "platform/descriptor.h"

// Creates the file anew (emptied if it exists) for writing, without blocking and
// without following a symbolic link: a link fails. Returns the descriptor or -1.
int create_file_anew(const std::string& path);
// Opens an existing regular file to write at its end, without blocking and without
// following a symbolic link. Returns the descriptor or -1.
int open_for_appending(const std::string& path);
// Makes what was written to fd durable. False when that failed.
bool sync_descriptor(int fd);
