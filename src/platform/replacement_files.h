// The new files that replace_file_whole (file_io.h) makes beside a file it
// replaces, named after the process that writes each: PATH.new<PID>-<START>, START
// that process's start time as the system counts it (process_start_time on POSIX).
// A killed master leaves its new file behind; no later process can meet that name,
// and the master that holds the folder's lock removes it once its writer is gone.
#pragma once

#include <string>

// The name of this process's new file beside PATH.
std::string replacement_name(const std::string& path);

// Whether NAME, a name in PATH's folder, is of a new file beside PATH, and whose:
// the exact pattern above only. The writer's pid and start time then.
bool is_replacement_name(const std::string& path, const std::string& name, long* pid,
                         unsigned long long* started);

// Removes the new files beside PATH (regular files of the pattern above only, not
// links) whose writer no longer runs, and those that name this very process, which
// has none under way when it calls this: for a master that holds the folder's
// lock, before it replaces anything. Nothing is removed where this process's own
// start time cannot be read, since no writer could be told from another then.
// The number of files removed.
int remove_stale_replacements(const std::string& path);
