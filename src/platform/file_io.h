// Local files by name, relative to the current directory, and the platform's file
// descriptors under text files, the word reader and the console: the calls that
// differ between systems, so that the buffering and the word splitting are one
// code on all of them. Files are opened in binary mode, and no descriptor the
// system opens is inherited by the commands it starts (close-on-exec on POSIX, not
// inheritable on Windows). Reading, writing and closing one are in descriptor.h,
// which the SSH adapters share.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "common/file_stamp.h"
#include "platform/descriptor.h"

// The files the system writes itself are never written through a link: on POSIX
// every folder on the way is opened without following one (folder_walk.h), so a
// link that takes a folder's place after a check is not followed either; on
// Windows each part is looked at just before the file is opened. A file with
// more than one hard link is refused too: writing it would change the other names.

// Creates the file anew (emptied if it exists) for writing, without blocking and
// without following a symbolic link: a link, on the way or as the file, fails, and
// so does a file with more than one hard link. Returns the descriptor or -1.
int create_file_anew(const std::string& path);
// Opens an existing regular file to write at its end, without blocking, refused
// as create_file_anew refuses one. Returns the descriptor or -1.
int open_for_appending(const std::string& path);

// How a name leads to its file, for a file that is to be written under it.
enum class path_links {
  NONE,            // folders and the file of their own, or no file yet
  MISSING_FOLDER,  // a folder on the way is not there, or is no folder
  LINK,            // the file itself is a symbolic link
  THROUGH_LINK,    // a folder on the way is a symbolic link
  HARD_LINKED,     // the file has more than one hard link
};
path_links links_on_path(const std::string& path);
// The end of a line "... file NAME" for LINK, THROUGH_LINK and HARD_LINKED
// ("is reached through a link"); nullptr for the others.
const char* link_refusal(path_links links);
// Opens a regular file for reading. A directory, a FIFO, a device or a socket
// counts as a file that cannot be opened, and opening never blocks. Returns the
// descriptor or -1.
int open_for_reading(const std::string& path);

// What tells one file from another, whatever name leads to it.
struct file_identity {
  unsigned long long device = 0;
  unsigned long long index = 0;
};
inline bool operator==(const file_identity& a, const file_identity& b) {
  return a.device == b.device && a.index == b.index;
}
// True when open_for_reading would succeed; *identity, when given, is then the
// file's.
bool can_open_for_reading(const std::string& path, file_identity* identity = nullptr);
// False when the file cannot be looked at.
bool identity_of(const std::string& path, file_identity* identity);

// A test's count of the syncs each file was given, a folder's among them (the one
// that keeps a rename in it), so that a sync left out fails a test. Given to the
// calls that sync; the system itself gives none.
struct sync_counts {
  std::mutex lock;
  std::map<std::pair<unsigned long long, unsigned long long>, int> of;  // device, index
};
// The syncs counted for the file or folder that PATH names now.
int syncs_of(sync_counts& counts, const std::string& path);
// Counts one for FILE when counts is given; for file_io-*.cpp.
void count_sync(sync_counts* counts, const file_identity& file);

// Makes what was written to fd durable, counted in *counts when given. False when
// that failed.
bool sync_descriptor(int fd, sync_counts* counts = nullptr);

// False when the file cannot be looked at.
bool stamp_of(const std::string& path, file_stamp* stamp);

// Replaces the file whole with content: written durably to a new file beside it,
// which then takes its name, the rename made durable too (on POSIX by a sync of
// the folder), so the file is never seen half-written. A symbolic link at path is
// replaced, not written through; a folder on the way that is one fails. The syncs are counted in
// *counts when given. False when that failed; the old file is then as it was.
bool replace_file_whole(const std::string& path, const std::string& content,
                        sync_counts* counts = nullptr);
// True when a new file can be made beside path (in its folder), as
// replace_file_whole makes one; the trial file is removed again.
bool can_replace_file(const std::string& path);

// True when the name is a symbolic link (on Windows any reparse point), whether
// or not it leads anywhere.
bool is_symbolic_link(const std::string& path);

// True when the two names lead to one file as the file system compares names:
// byte for byte on POSIX; on Windows ASCII letters in either case are one, and so
// are a name and the same name with dots at the end of a part ("out." is "out").
bool same_file_name(const std::string& a, const std::string& b);
// The name as the file system compares it: two names are the same file name
// exactly when their keys are equal.
std::string file_name_key(const std::string& name);
