/*
 * Reads the Windows clocks, scaling tick counts to seconds, and sleeps.
 */
#include "platform/clock.h"

#include <time.h>
#include <windows.h>

#include "platform/clock_os.h"

bool local_calendar_now(std::tm* parts) {
  time_t now = time(nullptr);
  return localtime_s(parts, &now) == 0;
}

double unix_time_now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;  // 100 ns since 1601-01-01
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  const double FROM1601 = 11644473600.0;
  // From 1601 to 1970 is 11644473600 s, so 116444736000000000 ticks give 0.
  return static_cast<double>(ticks.QuadPart) / 1e7 - FROM1601;
}

void pause_ms(long ms) {
  Sleep(static_cast<DWORD>(ms));
}

double monotonic_now() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  // Cast first, as integer division would drop the fraction: 15 counts at 10 a second give 1.5.
  return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}
