#include "platform/clock.h"

#include <time.h>

LocalTime local_time_now() {
  time_t now = time(nullptr);
  struct tm parts;
  LocalTime t;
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
