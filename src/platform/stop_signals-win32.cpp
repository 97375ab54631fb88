#include "platform/stop_signals.h"

#include <stdlib.h>
#include <windows.h>

#include <atomic>

#include "platform/console_event.h"
#include "platform/process.h"

namespace {

stop_handler the_handler = nullptr;
std::atomic<bool> stopping{false};

// The system calls this on a thread of its own for each event.
BOOL WINAPI on_console_event(DWORD event) {
  int signal = signal_for_console_event(event);
  if (stopping.exchange(true)) {
    // Stopping takes a while; a second event means now.
    ExitProcess(128 + signal);
  }
  the_handler(signal);
  stop_all_commands();
  // The process ends once this returns from a close, log-off or shut-down
  // event: wait here for the master to finish its summary and exit by itself.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    Sleep(INFINITE);
  return TRUE;
}

}  // namespace

bool watch_stop_signals(stop_handler on_stop) {
  the_handler = on_stop;
  return SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}
