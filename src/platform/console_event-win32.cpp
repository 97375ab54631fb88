/*
 * Turns a console control event into a signal number with one stateless switch.
 */
#include "platform/console_event.h"

#include <windows.h>

int signal_for_console_event(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
      return 2;
    case CTRL_CLOSE_EVENT:
      return 1;
    default:  // Ctrl-Break, log-off, shut-down
      return 15;
  }
}
