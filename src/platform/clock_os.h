// What local_time_now (clock.cpp) asks of the system, each system its own way
// (clock-posix.cpp, clock-win32.cpp).
#pragma once

#include <ctime>

// The current local time broken into its fields. False when the system cannot
// tell it.
bool local_calendar_now(std::tm* parts);
