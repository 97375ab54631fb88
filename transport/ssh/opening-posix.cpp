#include "ssh/opening.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "platform/clock.h"

namespace {

constexpr long WATCH_POLL_NS = 10000000;  // 10 ms
// A taker that finds every slot held looks again after a pause that doubles up to
// this, each a random part of it: thousands of takers do not poll in step.
constexpr long LONGEST_PAUSE_MS = 160;

void pause_ns(long ns) {
  struct timespec t = {ns / 1000000000, ns % 1000000000};
  nanosleep(&t, nullptr);
}

bool take_byte(int fd, int k) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = k;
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
    pause_ns(WATCH_POLL_NS);
  let_go(watch->claim);
  watch->claim.state->store(opening_claim::LET_GO);
  delete watch;
  return nullptr;
}

}  // namespace

int take_opening_slot(const std::string& dir, int limit, double seconds) {
  if (dir.empty() || limit < 1)
    return -1;
  const int fd =
      open((dir + "/opening.slots").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return -1;
  std::minstd_rand random(static_cast<unsigned>(getpid()) ^
                          static_cast<unsigned>(monotonic_now() * 1e6));
  const double end = monotonic_now() + seconds;
  long pause_ms = 5;
  for (;;) {
    // From a slot of its own on, so that takers do not all meet at the first.
    const int first = static_cast<int>(random() % static_cast<unsigned>(limit));
    for (int i = 0; i < limit; ++i) {
      if (take_byte(fd, (first + i) % limit))
        return fd;
    }
    if (monotonic_now() >= end)
      break;
    const long ms = pause_ms / 2 + static_cast<long>(random() % static_cast<unsigned>(pause_ms));
    pause_ns(ms * 1000000);
    pause_ms = std::min(pause_ms * 2, LONGEST_PAUSE_MS);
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
  if (!shared_connection_open(settings, host))
    claim.slot =
        take_opening_slot(settings.slot_dir, settings.opening, slot_wait_seconds(settings));
  return claim;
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
    pause_ns(WATCH_POLL_NS / 5);
}
