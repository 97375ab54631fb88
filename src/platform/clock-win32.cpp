/*
 * Takes the local time from the C runtime and scales two Windows counters to seconds.
 */
#include "platform/clock.h"

#include <time.h>
#include <windows.h>

local_time local_time_now() {
  time_t now = time(nullptr);
  struct tm parts;
  local_time t;
  if (localtime_s(&parts, &now) != 0)
    return t;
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
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;  // 100 ns since 1601-01-01
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  const double FROM1601 = 11644473600.0;
  // A second is 10,000,000 ticks, so 116444736000000000 ticks give 11644473600 seconds, and the
  // result is 0.
  return static_cast<double>(ticks.QuadPart) / 1e7 - FROM1601;
}

double monotonic_now() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  // The count is in units of the frequency: 25,000,000 at 10,000,000 per second is 2.5 seconds.
  return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}
