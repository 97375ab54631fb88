// Windows only: the number of the POSIX signal that a console event stands for, as
// stop_signals.h gives them (Ctrl-C 2; closing the console 1; Ctrl-Break, log-off
// and shut-down 15), for the master and the SSH adapters alike.
#pragma once

int signal_for_console_event(unsigned long event);
