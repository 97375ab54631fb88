// The system's part of plink_share.cpp on POSIX: flock on the lock files, and the
// holder in a session of its own, handed the name's claim.
#include "ssh/plink_share_os.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "platform/descriptor.h"
#include "ssh/plink_share.h"

extern char** environ;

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

void pause_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&t, nullptr);
}

bool process_runs(long pid) {
  // 1 is init, and kill(1, 0) would say that it runs.
  return pid > 1 && kill(static_cast<pid_t>(pid), 0) == 0;
}

int start_holder(const std::string& host, int* claim) {
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  pid_t pid = -1;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc == 0 && (rc = posix_spawnattr_init(&attr)) != 0)
    posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) {
    // Nothing of the command's own: a reader of its output must not wait for the
    // holder, which outlives it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_adddup2(&actions, *claim, CLAIM_FD);
    posix_spawn_file_actions_addclosefrom_np(&actions, CLAIM_FD + 1);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    const char* argv[] = {"rsh", UPSTREAM_OPTION, host.c_str(), nullptr};
    rc = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, const_cast<char* const*>(argv),
                     environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  close(err[1]);
  close(*claim);
  *claim = -1;
  if (rc != 0) {
    close(err[0]);
    return -1;
  }
  return err[0];
}

bool holder_keeps_claim() {
  return fcntl(CLAIM_FD, F_SETFD, FD_CLOEXEC) == 0;
}

void pass_stops_to(const ssh_child& plink) {
  forward_signals_to(plink.process);
}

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
  if (ready < 0 && errno != EINTR)
    return -1;
  if (ready <= 0)
    return 0;
  const long n = read_some(plink.err_fd, buffer, size);
  return n <= 0 ? -1 : n;
}

bool plink_runs_after(const ssh_child& plink, long ms) {
  char buffer[4096];
  return read_plink_stderr(plink, buffer, sizeof buffer, ms) >= 0;
}

void tell_plink_to_end(const ssh_child& plink) {
  kill(static_cast<pid_t>(plink.process.id), SIGTERM);
}
