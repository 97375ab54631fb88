// What plink_share.cpp asks of the system, each system its own way
// (plink_share-posix.cpp, plink_share-win32.cpp): lock files, the small state
// files, the holder's start and its plink. The waits, the claim and the holder's
// lingering, alike everywhere, are plink_share.cpp's. Files are descriptors on
// both systems, closed with close_descriptor.
#pragma once

#include <string>

#include "platform/clock.h"
#include "ssh/ssh_process.h"

// Between the private folder and a file's name: "/", or "\\" on Windows.
const char* share_folder_separator();

// Opens the lock file PATH, creating it; -1 when it cannot.
int open_lock_file(const std::string& path);
// Waits for a shared lock on FD.
void lock_shared(int fd);
// An exclusive lock on FD when no one else holds one; false when someone does.
bool try_lock_exclusive(int fd);
void unlock_file(int fd);

// The state files, BASE.up and BASE.failed: opened for reading (-1 when there is
// none), written whole under a new name first and renamed over the old.
int open_state_file(const std::string& path);
int create_state_file(const std::string& path);
bool rename_state_file(const std::string& from, const std::string& to);
void remove_state_file(const std::string& path);

long own_process_id();
// pause_ms is the platform's (platform/clock.h).
// True while the process PID runs; false for no pid of a holder (0, and 1 on POSIX).
bool process_runs(long pid);

// Starts the holder, "ADAPTER --upstream HOST", out of the command's reach. The
// read end of its standard error; -1 when it did not start. On POSIX the holder
// takes *CLAIM over (it is -1 here then); on Windows the claim stays with the
// command until the login is done.
int start_holder(const std::string& host, int* claim);

// In the holder, before it reads its settings: it keeps the claim, and no child
// inherits it. False when that failed.
bool holder_keeps_claim();
// A stop of the holder ends its plink first (POSIX; on Windows no stop reaches
// the holder, which has no console).
void pass_stops_to(const ssh_child& plink);
// Once the holder has logged in: its standard error ends, and the starter reading
// it goes on.
void end_holder_stderr();

// Up to SIZE bytes of what plink says on its standard error, waiting at most MS
// for them (on Windows, which cannot wait on a pipe, 20 ms at a time): the count,
// 0 when none came, -1 at its end.
long read_plink_stderr(const ssh_child& plink, char* buffer, size_t size, long ms);
// The holder's wait between two looks at the use file, up to MS, what plink says
// thrown away; false once plink has ended.
bool plink_runs_after(const ssh_child& plink, long ms);
// Tells plink to end at once; its waiting is plink_share.cpp's.
void tell_plink_to_end(const ssh_child& plink);
