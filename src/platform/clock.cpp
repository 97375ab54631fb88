// The clock's fields, alike on every system; reading the time is the system's
// (clock_os.h).
#include "platform/clock.h"

#include "platform/clock_os.h"

local_time local_time_now() {
  std::tm parts{};
  local_time t;
  if (!local_calendar_now(&parts))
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
