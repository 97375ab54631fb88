/*
 * Reads the POSIX clocks, joining seconds and nanoseconds into one double, and sleeps.
 */
#include "platform/clock.h"

#include <time.h>

#include "platform/clock_os.h"

bool local_calendar_now(std::tm* parts) {
  time_t now = time(nullptr);
  return localtime_r(&now, parts) != nullptr;
}

double unix_time_now() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void pause_ms(long ms) {
  // Split because nanosleep refuses a nanosecond part of a full second: 1500 ms becomes 1 s and
  // 500000000 ns.
  const timespec pause{ms / 1000, (ms % 1000) * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

double monotonic_now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
