// What watch_stop_signals (stop_signals.cpp) asks of the system, each system its
// own way (stop_signals-posix.cpp, stop_signals-win32.cpp): to take the stop
// signals over. The handler's slot and what a stop does are stop_signals.cpp's.
#pragma once

// Takes the stop signals from now on and hands each to stop_came: on POSIX on a
// thread of its own that waits for them, on Windows on the thread the system
// gives each console event. False when they could not be taken over.
bool take_stop_signals();

// A stop signal came. The first calls the handler under its lock (so that
// forgetting it waits for a call under way), ends every running command and
// returns true once that is done; a later one returns false at once, and the
// caller then ends the process: stopping takes a while, and a second one means now.
bool stop_came(int signal);
