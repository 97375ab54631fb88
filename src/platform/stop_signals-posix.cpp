/*
 * Blocks the stop signals and leaves them to one detached thread, which collects them with sigwait
 * and so runs the handler as ordinary code. Threads started afterwards inherit the mask. The first
 * signal stops the commands, the second ends the process.
 */
#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include "platform/process.h"

namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void* watch(void* raw) {
  stop_handler on_stop = reinterpret_cast<stop_handler>(raw);
  sigset_t set = stop_set();
  int signal = 0;
  if (sigwait(&set, &signal) != 0)
    return nullptr;
  on_stop(signal);
  stop_all_commands();

  // Stopping takes a while; a second signal means now.
  int again = 0;
  if (sigwait(&set, &again) != 0)
    return nullptr;
  // The default action is restored and the mask lifted before raise, or the signal would stay
  // pending.
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  sigaction(again, &plain, nullptr);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(again);
  return nullptr;
}

}  // namespace

bool watch_stop_signals(stop_handler on_stop) {
  sigset_t set = stop_set();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
    return false;
  pthread_t watcher;
  if (pthread_create(&watcher, nullptr, watch, reinterpret_cast<void*>(on_stop)) != 0) {
    // Without a watcher nobody would collect the blocked signals.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return false;
  }
  pthread_detach(watcher);
  return true;
}
