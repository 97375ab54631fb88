// The stop handler's slot and what a stop does, alike on every system; taking the
// signals is the system's (stop_signals_os.h).
#include "platform/stop_signals.h"

#include <atomic>
#include <mutex>

#include "platform/process.h"
#include "platform/stop_signals_os.h"

namespace {

// Process-wide, as the signals and the console's events are.
struct handler_slot {
  std::mutex lock;
  stop_handler on_stop = nullptr;
  void* context = nullptr;
  std::atomic<bool> stopping{false};
};

handler_slot& the_slot() {
  // Never destroyed: a stop may come while the process exits.
  static handler_slot* slot = new handler_slot;
  return *slot;
}

void set_handler(stop_handler on_stop, void* context) {
  handler_slot& slot = the_slot();
  std::lock_guard<std::mutex> hold(slot.lock);
  slot.on_stop = on_stop;
  slot.context = context;
}

}  // namespace

bool stop_came(int signal) {
  handler_slot& slot = the_slot();
  if (slot.stopping.exchange(true))
    return false;
  {
    std::lock_guard<std::mutex> hold(slot.lock);
    if (slot.on_stop)
      slot.on_stop(slot.context, signal);
  }
  stop_all_commands();
  return true;
}

bool watch_stop_signals(stop_handler on_stop, void* context) {
  set_handler(on_stop, context);
  return take_stop_signals();
}

void forget_stop_handler() {
  set_handler(nullptr, nullptr);
}
