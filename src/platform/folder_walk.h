// A path opened part by part without following a symbolic link anywhere on it, so
// that a file written under it stays where the name says, even when a link takes
// the place of a folder between a check and the write. POSIX only: Windows has no
// descriptor of a folder to open files against (file_io-win32.cpp looks at each
// part instead). Shared by the master and the SSH adapters (taskvane_os).
#pragma once

#include <string>

// The folder that holds PATH's last part, from the current folder (or from the
// root for an absolute path), each part opened with O_NOFOLLOW against the one
// before; *leaf gets the last part. Returns the folder's descriptor (close-on-exec),
// or -1 with errno: ELOOP when a folder on the way is a symbolic link, ENOENT or
// ENOTDIR when one is missing or no folder, EISDIR when PATH ends with "/".
int open_folder_of(const std::string& path, std::string* leaf);

// The same, but PATH's first FOLLOWED bytes name a folder that is opened as it
// stands, links and all (the folder a user named, or the run's folder): only the
// parts after it must be no links. 0 is open_folder_of.
int open_folder_below(const std::string& path, size_t followed, std::string* leaf);
