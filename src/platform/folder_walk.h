// The folders on a path to a file that is to be written, never through a symbolic
// link. On POSIX the path is opened part by part without following one, so that the
// file stays where the name says even when a link takes the place of a folder
// between a check and the write (folder_walk-posix.cpp). Windows has no descriptor
// of a folder to open files against: each part is looked at just before the file
// is opened instead (folder_walk-win32.cpp). Shared by the master and the SSH
// adapters (taskvane_os).
#pragma once

#include <string>

// POSIX:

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

// Windows: whether a folder on PATH's way after its first FOLLOWED bytes (as for
// open_folder_below) is a reparse point, a symbolic link or a junction. A link
// made between this look and the opening is followed.
bool reached_through_link(const std::string& path, size_t followed);
