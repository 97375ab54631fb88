/*
 * Blocks the stop signals and has one detached thread wait for them, which passes each to
 * stop_came and ends the process by that signal when told that a stop is already under way.
 */
#include <pthread.h>
#include <signal.h>

#include "platform/stop_signals_os.h"

namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// Ends the process by SIGNAL, as if it had never been taken over.
void end_by(int signal) {
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  sigaction(signal, &plain, nullptr);
  sigset_t set = stop_set();
  // This thread inherited the blocked mask; without unblocking, the raised signal would stay
  // pending and end nothing.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
}

void* watch(void*) {
  sigset_t set = stop_set();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0)
      return nullptr;
    if (!stop_came(signal)) {
      end_by(signal);
      return nullptr;
    }
  }
}

}  // namespace

bool take_stop_signals() {
  sigset_t set = stop_set();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
    return false;
  pthread_t watcher;
  if (pthread_create(&watcher, nullptr, watch, nullptr) != 0) {
    // With no watcher to take them, blocked signals would go unanswered.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return false;
  }
  pthread_detach(watcher);
  return true;
}
