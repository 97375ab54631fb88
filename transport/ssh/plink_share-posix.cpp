// The system's part of plink_share.cpp on POSIX: flock on the lock files, and the
// holder in a session of its own, handed the name's claim.
#include "ssh/plink_share_os.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/descriptor.h"
#include "ssh/own_program.h"
#include "ssh/plink_share.h"

namespace {

// The starter hands the holder the name's claim on this descriptor.
constexpr int CLAIM_FD = 3;

}  // namespace

const char* share_folder_separator() {
  return "/";
}

int open_lock_file(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// A signal only restarts the wait; any other error ends it without the lock.
void lock_shared(int fd) {
  while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
}

bool try_lock_exclusive(int fd) {
  return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

void unlock_file(int fd) {
  flock(fd, LOCK_UN);
}

int open_state_file(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

// O_TRUNC empties a temporary file left by a write that was cut short.
int create_state_file(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool rename_state_file(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

void remove_state_file(const std::string& path) {
  unlink(path.c_str());
}

long own_process_id() {
  return static_cast<long>(getpid());
}

// Signal 0 delivers nothing and only probes; a process this user may not signal counts as not
// running.
bool process_runs(long pid) {
  // 1 is init, and kill(1, 0) would say that it runs.
  return pid > 1 && kill(static_cast<pid_t>(pid), 0) == 0;
}

int start_holder(const std::string& host, int* claim) {
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0)
    return -1;
  static_assert(CLAIM_FD == 3, "the claim is the holder's fourth descriptor");
  const long pid = start_own_program({UPSTREAM_OPTION, host}, {-1, -1, err[1]}, *claim);
  // With this copy open, the starter would never read the end of the holder's standard error.
  close(err[1]);
  // The flock belongs to the open file, so the holder's copy keeps it after this close; when the
  // start failed, this releases it.
  close(*claim);
  *claim = -1;
  if (pid < 0) {
    close(err[0]);
    return -1;
  }
  return err[0];
}

// Close-on-exec keeps plink from inheriting the claim, which would stay locked for as long as
// plink had it open.
bool holder_keeps_claim() {
  return fcntl(CLAIM_FD, F_SETFD, FD_CLOEXEC) == 0;
}

void pass_stops_to(const ssh_child& plink) {
  forward_signals_to(plink.process);
}

// Replacing descriptor 2 closes the holder's write end of the starter's pipe, while later writes
// to 2 still have somewhere to go.
void end_holder_stderr() {
  const int null_err = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_err >= 0) {
    dup2(null_err, 2);
    close(null_err);
  }
}

long read_plink_stderr(const ssh_child& plink, char* buffer, size_t size, long ms) {
  pollfd p = {plink.err_fd, POLLIN, 0};
  const int ready = poll(&p, 1, static_cast<int>(ms));
  // An interrupted poll counts as no output, so wait_for_login works out the time left and calls
  // again.
  if (ready < 0 && errno != EINTR)
    return -1;
  if (ready <= 0)
    return 0;
  const long n = read_some(plink.err_fd, buffer, size);
  // A read of 0 bytes is the pipe's end, turned into -1 because 0 already means that nothing came.
  return n <= 0 ? -1 : n;
}

// Output ends the wait early, so a call may take less than MS.
bool plink_runs_after(const ssh_child& plink, long ms) {
  char buffer[4096];
  return read_plink_stderr(plink, buffer, sizeof buffer, ms) >= 0;
}

void tell_plink_to_end(const ssh_child& plink) {
  kill(static_cast<pid_t>(plink.process.id), SIGTERM);
}
