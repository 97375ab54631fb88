// What replacement_files.cpp asks of the system, each system its own way
// (replacement_files-posix.cpp, replacement_files-win32.cpp).
#pragma once

#include <string>
#include <vector>

// The length of PATH's folder part, up to and with its last separator; 0 for none.
size_t folder_part_length(const std::string& path);
// This process's pid and start time; false when the start time cannot be read.
bool own_process_stamp(long* pid, unsigned long long* started);
// Whether the process PID that started at STARTED still runs.
bool process_runs(long pid, unsigned long long started);
// The names in FOLDER ("" for the current one) that begin with PREFIX, as the
// file system compares names. False when the folder cannot be read.
bool names_beginning_with(const std::string& folder, const std::string& prefix,
                          std::vector<std::string>* names);
// Removes PATH when it is a regular file, not a link or anything else.
bool remove_regular_file(const std::string& path);
