/*
 * Reads the C library's local time and two POSIX clocks afresh at each call, keeping no state.
 */
#include "platform/clock.h"

#include <time.h>

local_time local_time_now() {
  time_t now = time(nullptr);
  struct tm parts;
  local_time t;
  // A failed conversion returns the defaults of local_time: Thursday, 1 January 1970, midnight.
  if (localtime_r(&now, &parts) == nullptr)
    return t;
  // tm_year counts from 1900, so 125 becomes 2025.
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon;
  t.day = parts.tm_mday;
  t.weekday = parts.tm_wday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  return t;
}

double unix_time_now() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double monotonic_now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
