// The signals with which an operator stops a run: SIGINT (Ctrl-C), SIGTERM and
// SIGHUP. Windows has console events instead, given the numbers of the signals
// that mean the same: Ctrl-C is 2 (SIGINT); Ctrl-Break, the event a program sends
// a process group to stop it, and log-off and shut-down are 15 (SIGTERM); closing
// the console window is 1 (SIGHUP).
#pragma once

using stop_handler = void (*)(void* context, int signal);

// Takes those signals on a thread of its own from now on; call it before any other
// thread is started, since threads inherit the blocked signals. The first one calls
// on_stop(context, signal) on that thread and then ends every running command
// (stop_all_commands); a second one ends the process at once. Returns false when
// the signals could not be taken over.
bool watch_stop_signals(stop_handler on_stop, void* context);
// From now on a stop calls no handler (its context is going away); it still ends
// the commands, and a second one the process.
void forget_stop_handler();
