// The current local time, broken into its fields as the platform reports them.
#pragma once

struct LocalTime {
  int year = 1970;    // four digits
  int month = 0;      // 0 = January
  int day = 1;        // day of the month, 1..31
  int weekday = 4;    // 0 = Sunday
  int hour = 0, minute = 0, second = 0;
};

LocalTime local_time_now();
