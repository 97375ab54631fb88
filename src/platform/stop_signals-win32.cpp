#include <windows.h>

#include "platform/console_event.h"
#include "platform/stop_signals_os.h"

namespace {

// The system calls this on a thread of its own for each event.
BOOL WINAPI on_console_event(DWORD event) {
  const int signal = signal_for_console_event(event);
  if (!stop_came(signal))
    ExitProcess(128 + signal);
  // The process ends once this returns from a close, log-off or shut-down
  // event: wait here for the master to finish its summary and exit by itself.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    Sleep(INFINITE);
  return TRUE;
}

}  // namespace

bool take_stop_signals() {
  return SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}
