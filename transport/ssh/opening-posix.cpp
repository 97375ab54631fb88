#include "ssh/opening.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/clock.h"
#include "platform/descriptor.h"
#include "ssh/local_file.h"
#include "ssh/ssh_process.h"

namespace {

constexpr long WATCH_POLL_MS = 10;
// A taker that finds every slot held looks again after a pause that doubles up to
// this, each a random part of it: thousands of takers do not poll in step.
constexpr long LONGEST_PAUSE_MS = 160;

bool take_byte(int fd, long long at) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(at);
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// What the thread that lets go of a claim watches.
struct opening_watch {
  opening_claim claim;
  ssh_settings settings;
  std::string host;
  double until;
  pid_t ssh;
};

void let_go(const opening_claim& claim) {
  release_opening_slot(claim.slot);
  if (claim.name_lock >= 0)
    close(claim.name_lock);
}

void* watch_opening(void* raw) {
  opening_watch* watch = static_cast<opening_watch*>(raw);
  while (watch->claim.state->load() == opening_claim::HELD &&
         !shared_connection_open(watch->settings, watch->host) && monotonic_now() < watch->until &&
         kill(watch->ssh, 0) == 0)
    pause_ms(WATCH_POLL_MS);
  let_go(watch->claim);
  watch->claim.state->store(opening_claim::LET_GO);
  delete watch;
  return nullptr;
}

// What `ssh -G HOST` writes; empty when it fails.
std::string config_dump(const ssh_settings& settings, const std::string& host) {
  std::vector<std::string> argv = {"ssh"};
  if (!settings.config.empty())
    argv.insert(argv.end(), {"-F", settings.config});
  argv.insert(argv.end(), {"-G", "--", host});
  const int null_in = open_null_device(false);
  ssh_child child;
  const bool started = start_child(argv, null_in >= 0 ? null_in : INHERIT, PIPE, &child);
  close_descriptor(null_in);
  if (!started)
    return "";
  std::string dump;
  char buffer[16384];
  long n;
  while ((n = read_some(child.out_fd, buffer, sizeof buffer)) > 0)
    dump.append(buffer, static_cast<size_t>(n));
  close(child.out_fd);
  held_stderr held;
  drain_stderr(child.err_fd, &held);
  close(child.err_fd);
  return wait_child(child.process) == 0 ? dump : "";
}

// What SSH wrote on standard error until it ended; its exit status. Not read to the
// pipe's end: what SSH started for the connection it leaves behind would hold the pipe
// open as long as that lives, should it keep SSH's standard error.
int wait_holding_stderr(const ssh_child& ssh, held_stderr* held) {
  char buffer[4096];
  for (;;) {
    pollfd p = {ssh.err_fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(WATCH_POLL_MS)) > 0) {
      const long n = read_some(ssh.err_fd, buffer, sizeof buffer);
      if (n > 0) {
        hold_stderr(held, buffer, static_cast<size_t>(n));
        continue;
      }
      // Its end: SSH and all that had the pipe have closed it.
      return wait_child(ssh.process);
    }
    int status;
    if (wait_child_for(ssh.process, 0, &status)) {
      // What it wrote before its end is in the pipe by now.
      fcntl(ssh.err_fd, F_SETFL, O_NONBLOCK);
      long n;
      while ((n = read_some(ssh.err_fd, buffer, sizeof buffer)) > 0)
        hold_stderr(held, buffer, static_cast<size_t>(n));
      return status;
    }
  }
}

}  // namespace

std::string opening_destination(const ssh_settings& settings, const std::string& host) {
  if (settings.client == ssh_client::PLINK)
    return "name " + host;
  const ssh_route route = read_ssh_route(config_dump(settings, host));
  if (route.hostname.empty())
    return "name " + host;
  return route_destination(route);
}

int take_opening_slot(const std::string& dir, const std::string& destination, int limit,
                      double seconds) {
  if (dir.empty() || limit < 1)
    return -1;
  const int fd =
      open((dir + "/opening.slots").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return -1;
  std::minstd_rand random(static_cast<unsigned>(getpid()) ^
                          static_cast<unsigned>(monotonic_now() * 1e6));
  const double end = monotonic_now() + seconds;
  const long long base = destination_offset(destination);
  long longest = 5;
  for (;;) {
    // From a slot of its own on, so that takers do not all meet at the first.
    const int first = static_cast<int>(random() % static_cast<unsigned>(limit));
    for (int i = 0; i < limit; ++i) {
      if (take_byte(fd, base + (first + i) % limit))
        return fd;
    }
    if (monotonic_now() >= end)
      break;
    pause_ms(longest / 2 + static_cast<long>(random() % static_cast<unsigned>(longest)));
    longest = std::min(longest * 2, LONGEST_PAUSE_MS);
  }
  close(fd);
  return -1;
}

void release_opening_slot(int slot) {
  // Closing the only descriptor of its open file description drops the lock.
  if (slot >= 0)
    close(slot);
}

opening_claim begin_opening(const ssh_settings& settings, const std::string& host) {
  opening_claim claim;
  claim.name_lock = claim_shared_connection(settings, host);
  if (!shared_connection_open(settings, host) && !settings.slot_dir.empty())
    claim.slot = take_opening_slot(settings.slot_dir, opening_destination(settings, host),
                                   settings.opening, slot_wait_seconds(settings));
  return claim;
}

int open_shared_connection(opening_claim* claim, const ssh_settings& settings,
                           const std::string& host, held_stderr* held, double* seconds) {
  *seconds = 0;
  if (claim->name_lock < 0 || settings.client != ssh_client::OPENSSH)
    return 0;
  const double started_at = monotonic_now();
  const int null_in = open_null_device(false), null_out = open_null_device(true);
  ssh_child ssh;
  // A stop that came before: nothing more is started.
  const bool started =
      stop_signal() == 0 && start_child_in_own_session(ssh_argv(settings, host, {"exit"}),
                                                       null_in >= 0 ? null_in : INHERIT,
                                                       null_out >= 0 ? null_out : INHERIT, &ssh);
  close_descriptor(null_in);
  close_descriptor(null_out);
  hand_over_opening(*claim, settings, host, started ? static_cast<long>(ssh.process.id) : -1);
  held_stderr said;
  int status = 0;
  if (started) {
    forward_signals_to(ssh.process);
    status = wait_holding_stderr(ssh, &said);
    forward_signals_to(child_handle{});
    close(ssh.err_fd);
  }
  end_opening(*claim);
  claim->name_lock = claim->slot = -1;
  *seconds = monotonic_now() - started_at;
  // Not started, or the host's shell failed at "exit": the command goes as ever,
  // and what fails it is said by its own ssh.
  if (stop_signal() == 0 && (status != 255 || shared_connection_open(settings, host)))
    return 0;
  *held = said;
  return 255;
}

void hand_over_opening(const opening_claim& claim, const ssh_settings& settings,
                       const std::string& host, long ssh_pid) {
  if (claim.name_lock < 0 && claim.slot < 0) {
    claim.state->store(opening_claim::LET_GO);
    return;
  }
  int error = errno;
  // The command goes on at once. The adapter lives as long as its ssh, and its end
  // drops the lock and the slot in any case.
  auto* watch =
      new opening_watch{claim, settings, host, monotonic_now() + open_limit_seconds(settings),
                        static_cast<pid_t>(ssh_pid)};
  // The stop signals stay the main thread's, whose wait they must interrupt.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  pthread_t thread;
  const bool started = ssh_pid > 0 && pthread_create(&thread, nullptr, watch_opening, watch) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!started) {
    let_go(claim);
    claim.state->store(opening_claim::LET_GO);
    delete watch;
  } else {
    pthread_detach(thread);
  }
  errno = error;
}

void end_opening(const opening_claim& claim) {
  int held = opening_claim::HELD;
  claim.state->compare_exchange_strong(held, opening_claim::OVER);
  for (int waited = 0; waited < 50 && claim.state->load() != opening_claim::LET_GO; ++waited)
    pause_ms(WATCH_POLL_MS / 5);
}
