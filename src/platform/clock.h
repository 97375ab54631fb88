// The current local time, broken into its fields as the platform reports them.
#pragma once

struct local_time {
  int year = 1970;  // four digits
  int month = 0;    // 0 = January
  int day = 1;      // day of the month, 1..31
  int weekday = 4;  // 0 = Sunday
  int hour = 0, minute = 0, second = 0;
};

local_time local_time_now();

// Seconds since 1970-01-01 UTC, with the fractions the platform gives.
double unix_time_now();
// Seconds on a clock that only moves forward, for measuring spans.
double monotonic_now();

// Sleeps for MS milliseconds (a signal may end it sooner on POSIX).
void pause_ms(long ms);
