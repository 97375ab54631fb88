#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>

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

// The handler, called under its lock, so that forgetting it waits for a call
// under way. Process-wide, as the signals are.
struct handler_slot {
  std::mutex lock;
  stop_handler on_stop = nullptr;
  void* context = nullptr;
};

handler_slot& the_slot() {
  // Never destroyed: the watcher may take a signal while the process exits.
  static handler_slot* slot = new handler_slot;
  return *slot;
}

void* watch(void*) {
  sigset_t set = stop_set();
  int signal = 0;
  if (sigwait(&set, &signal) != 0)
    return nullptr;
  {
    handler_slot& slot = the_slot();
    std::lock_guard<std::mutex> hold(slot.lock);
    if (slot.on_stop)
      slot.on_stop(slot.context, signal);
  }
  stop_all_commands();

  // Stopping takes a while; a second signal means now.
  int again = 0;
  if (sigwait(&set, &again) != 0)
    return nullptr;
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  sigaction(again, &plain, nullptr);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(again);
  return nullptr;
}

}  // namespace

bool watch_stop_signals(stop_handler on_stop, void* context) {
  {
    handler_slot& slot = the_slot();
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.on_stop = on_stop;
    slot.context = context;
  }
  sigset_t set = stop_set();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
    return false;
  pthread_t watcher;
  if (pthread_create(&watcher, nullptr, watch, nullptr) != 0) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return false;
  }
  pthread_detach(watcher);
  return true;
}

void forget_stop_handler() {
  handler_slot& slot = the_slot();
  std::lock_guard<std::mutex> hold(slot.lock);
  slot.on_stop = nullptr;
  slot.context = nullptr;
}
