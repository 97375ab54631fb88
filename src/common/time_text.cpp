/*
 * Builds the fixed-width time text from a local_time. The names come from tables here rather than
 * from strftime, so the locale cannot change them.
 */
#include "common/time_text.h"

#include <stdio.h>

std::string format_time_text(const local_time& t) {
  static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* day = (t.weekday >= 0 && t.weekday < 7) ? DAYS[t.weekday] : "???";
  const char* month = (t.month >= 0 && t.month < 12) ? MONTHS[t.month] : "???";
  char text[64];
  snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", day, month, t.day, t.hour, t.minute,
           t.second, t.year);
  return text;
}

std::string time_text() {
  return format_time_text(local_time_now());
}
