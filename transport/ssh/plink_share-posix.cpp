#include "ssh/plink_share.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/descriptor.h"
#include "ssh/opening.h"
#include "ssh/plink.h"
#include "ssh/plink_session.h"
#include "ssh/ssh_process.h"

extern char** environ;

namespace {

// The starter hands the holder the name's claim on this descriptor.
constexpr int CLAIM_FD = 3;
constexpr int POLL_MS = 200;
// plink's verbose lines before it logs in; only the last ones are kept.
constexpr size_t KEEP_TEXT = size_t{8} * 1024;

std::string base_path(const ssh_settings& settings, const std::string& host) {
  return settings.control_dir + "/plink-" + control_socket_name("plink", host);
}

int open_lock(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void pause_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&t, nullptr);
}

// The holder's pid in BASE.up, written once it has logged in; 0 when none.
long upstream_pid(const std::string& base) {
  const int fd = open((base + ".up").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return 0;
  char text[32] = {};
  const long n = read_some(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0)
    return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return pid > 1 && *end == '\n' ? pid : 0;
}

// A holder that has logged in and still runs.
bool upstream_ready(const std::string& base) {
  const long pid = upstream_pid(base);
  return pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0;
}

void take_shared(int fd) {
  while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
}

// Starts the holder with CLAIM (closed here) and reads its standard error to its
// end: nothing once it has logged in, plink's words when it gave up.
bool start_upstream(const ssh_settings& settings, const std::string& host, int claim,
                    std::string* text) {
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(claim);
    return false;
  }
  // The login takes an opening slot, as any other.
  const int slot =
      take_opening_slot(settings.slot_dir, settings.opening, slot_wait_seconds(settings));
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
    posix_spawn_file_actions_adddup2(&actions, claim, CLAIM_FD);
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
  close(claim);
  if (rc != 0) {
    close(err[0]);
    release_opening_slot(slot);
    return false;
  }
  held_stderr held;
  drain_stderr(err[0], &held);
  close(err[0]);
  release_opening_slot(slot);
  *text = held.text;
  return upstream_ready(base_path(settings, host));
}

// BASE + SUFFIX holding TEXT, whole or not at all.
void write_state(const std::string& base, const char* suffix, const std::string& text) {
  const std::string path = base + suffix;
  const std::string temporary = path + ".new";
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return;
  const bool written = write_all(fd, text.data(), text.size());
  close(fd);
  if (!written || rename(temporary.c_str(), path.c_str()) != 0)
    unlink(temporary.c_str());
}

// What the holder's plink said when it gave up, in BASE.failed: the commands that
// waited for it fail with it rather than each trying again in turn.
bool read_failed(const std::string& base, std::string* text) {
  const int fd = open((base + ".failed").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;
  held_stderr held;
  drain_stderr(fd, &held);
  close(fd);
  *text = held.text;
  // Nothing said: the holder could not start plink, and the command goes without.
  return !text->empty();
}

// Removes BASE.up when it is this holder's.
void remove_up_file(const std::string& base) {
  if (upstream_pid(base) == getpid())
    unlink((base + ".up").c_str());
}

void keep_tail(std::string* text) {
  if (text->size() > 2 * KEEP_TEXT)
    text->erase(0, text->size() - KEEP_TEXT);
}

// Reads the holder plink's standard error until it has logged in (true), ended or
// run out of UNTIL (false; TEXT then ends with why).
bool wait_for_login(int fd, double until, std::string* text) {
  std::string line;
  char buffer[4096];
  for (;;) {
    const long left_ms = static_cast<long>((until - monotonic_now()) * 1000);
    if (left_ms <= 0) {
      *text += "\nFATAL ERROR: Connection timed out\n";
      return false;
    }
    pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left_ms));
    if (ready < 0 && errno != EINTR)
      return false;
    if (ready <= 0)
      continue;
    const long n = read_some(fd, buffer, sizeof buffer);
    if (n <= 0)
      return false;
    for (long i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        line += buffer[i];
        continue;
      }
      *text += line;
      *text += '\n';
      keep_tail(text);
      if (upstream_logged_in(line))
        return true;
      line.clear();
    }
  }
}

}  // namespace

bool use_upstream(ssh_settings* settings, const std::string& host, upstream_use* use,
                  std::string* failure) {
  if (settings->client != ssh_client::PLINK || settings->control_dir.empty())
    return true;
  const std::string base = base_path(*settings, host);
  use->fd = open_lock(base + ".use");
  if (use->fd < 0)
    return true;
  take_shared(use->fd);
  // As long as a command waits for another's ControlMaster (ssh_options.h).
  const double end = monotonic_now() + slot_wait_seconds(*settings) + open_limit_seconds(*settings);
  bool waited = false;  // for a holder that another command started
  for (;;) {
    if (upstream_ready(base)) {
      settings->upstream = true;
      return true;
    }
    const int claim = open_lock(base + ".claim");
    const bool claimed = claim >= 0 && flock(claim, LOCK_EX | LOCK_NB) == 0;
    if (claimed && waited && read_failed(base, failure)) {
      close(claim);
      return false;
    }
    if (claimed) {
      // No holder runs and none starts: this command's is the name's.
      unlink((base + ".up").c_str());
      unlink((base + ".failed").c_str());
      if (start_upstream(*settings, host, claim, failure)) {
        settings->upstream = true;
        return true;
      }
      return failure->empty();
    }
    if (claim >= 0)
      close(claim);
    waited = true;
    if (monotonic_now() >= end)
      return true;
    pause_ms(10);
  }
}

void join_upstream(ssh_settings* settings, const std::string& host, upstream_use* use) {
  if (settings->client != ssh_client::PLINK || settings->control_dir.empty())
    return;
  const std::string base = base_path(*settings, host);
  use->fd = open_lock(base + ".use");
  if (use->fd < 0)
    return;
  take_shared(use->fd);
  settings->upstream = upstream_ready(base);
}

int run_upstream(const std::string& host) {
  ssh_settings settings;
  if (!settings_from_environment("rsh", &settings) || settings.control_dir.empty() ||
      fcntl(CLAIM_FD, F_SETFD, FD_CLOEXEC) != 0)
    return 2;
  const std::string base = base_path(settings, host);
  const int use = open_lock(base + ".use");
  const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ssh_child plink;
  if (use < 0 || null_out < 0 ||
      !start_child(upstream_argv(host, saved_session_port(host)), INHERIT, null_out, &plink))
    return 2;
  close(null_out);
  // A stop of the holder ends its plink first.
  forward_signals_to(plink.process);
  std::string text;
  if (!wait_for_login(plink.err_fd, monotonic_now() + open_limit_seconds(settings), &text)) {
    kill(static_cast<pid_t>(plink.process.id), SIGTERM);
    close(plink.err_fd);
    wait_child(plink.process);
    write_state(base, ".failed", text);
    write_all(2, text.data(), text.size());
    return 1;
  }
  write_state(base, ".up", std::to_string(getpid()) + "\n");
  // The starter reads to the end of this: the login is done.
  const int null_err = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_err >= 0) {
    dup2(null_err, 2);
    close(null_err);
  }
  double idle_since = -1;
  char buffer[4096];
  for (;;) {
    pollfd p = {plink.err_fd, POLLIN, 0};
    const int ready = poll(&p, 1, POLL_MS);
    // plink's own lines go nowhere now; its end is the connection's.
    if (ready > 0 && read_some(plink.err_fd, buffer, sizeof buffer) <= 0)
      break;
    if (ready < 0 && errno != EINTR)
      break;
    if (flock(use, LOCK_EX | LOCK_NB) != 0) {
      idle_since = -1;
      continue;
    }
    const double now = monotonic_now();
    if (idle_since < 0)
      idle_since = now;
    if (now - idle_since >= UPSTREAM_LINGER_SECONDS) {
      // Still holding the use file: a command that comes now waits, then finds no
      // upstream and starts the next.
      remove_up_file(base);
      kill(static_cast<pid_t>(plink.process.id), SIGTERM);
      close(plink.err_fd);
      wait_child(plink.process);
      return 0;
    }
    flock(use, LOCK_UN);
  }
  remove_up_file(base);
  close(plink.err_fd);
  return wait_child(plink.process) == 0 ? 0 : 1;
}
