/*
 * Checks the time text twice: with set fields against exact strings, and with the real clock
 * against the form alone, as its value cannot be known.
 */
#include "common/time_text.h"

#include <ctype.h>

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(TimeText, FormatsEveryField) {
  local_time t;
  t.year = 2026;
  t.month = 11;
  t.day = 2;
  t.weekday = 2;
  t.hour = 4;
  t.minute = 5;
  t.second = 6;
  EXPECT_EQ(format_time_text(t), "Tue Dec 02 04:05:06 2026");

  t.year = 1999;
  t.month = 0;
  t.day = 31;
  t.weekday = 0;
  t.hour = 23;
  t.minute = 59;
  t.second = 59;
  EXPECT_EQ(format_time_text(t), "Sun Jan 31 23:59:59 1999");
}

TEST(TimeText, NowHasTheFixedForm) {
  const std::string days = "Sun Mon Tue Wed Thu Fri Sat ";
  const std::string months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec ";
  std::string now = time_text();
  // Stops the test on a wrong length, since the lines below index up to position 23.
  ASSERT_EQ(now.size(), 24u) << now;
  // Each name fills four characters with its blank, so a true match starts at a multiple of 4:
  // "Tue " is at 8. A failed search gives npos, which leaves 3.
  EXPECT_EQ(days.find(now.substr(0, 4)) % 4, 0u) << now;
  EXPECT_EQ(months.find(now.substr(4, 4)) % 4, 0u) << now;
  const std::string digits_at = "DD HH:MM:SS YYYY";  // the rest, position by position
  for (size_t i = 0; i < digits_at.size(); ++i) {
    char c = now[8 + i];
    if (isalpha(static_cast<unsigned char>(digits_at[i])))
      EXPECT_TRUE(isdigit(static_cast<unsigned char>(c))) << now;
    else
      EXPECT_EQ(c, digits_at[i]) << now;
  }
}

}  // namespace
