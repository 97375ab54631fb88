#include "platform/stop_signals.h"

#include <stdlib.h>
#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/console_event.h"
#include "platform/process.h"

namespace {

// The handler, called under its lock, so that forgetting it waits for a call
// under way. Process-wide, as the console's events are.
struct handler_slot {
  std::mutex lock;
  stop_handler on_stop = nullptr;
  void* context = nullptr;
  std::atomic<bool> stopping{false};
};

handler_slot& the_slot() {
  // Never destroyed: an event may come while the process exits.
  static handler_slot* slot = new handler_slot;
  return *slot;
}

// The system calls this on a thread of its own for each event.
BOOL WINAPI on_console_event(DWORD event) {
  int signal = signal_for_console_event(event);
  handler_slot& slot = the_slot();
  if (slot.stopping.exchange(true)) {
    // Stopping takes a while; a second event means now.
    ExitProcess(128 + signal);
  }
  {
    std::lock_guard<std::mutex> hold(slot.lock);
    if (slot.on_stop)
      slot.on_stop(slot.context, signal);
  }
  stop_all_commands();
  // The process ends once this returns from a close, log-off or shut-down
  // event: wait here for the master to finish its summary and exit by itself.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    Sleep(INFINITE);
  return TRUE;
}

}  // namespace

bool watch_stop_signals(stop_handler on_stop, void* context) {
  {
    handler_slot& slot = the_slot();
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.on_stop = on_stop;
    slot.context = context;
  }
  return SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

void forget_stop_handler() {
  handler_slot& slot = the_slot();
  std::lock_guard<std::mutex> hold(slot.lock);
  slot.on_stop = nullptr;
  slot.context = nullptr;
}
