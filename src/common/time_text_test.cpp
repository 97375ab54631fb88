#include "common/time_text.h"

#include <regex>

#include <gtest/gtest.h>

namespace {

TEST(TimeText, FormatsEveryField) {
  LocalTime t;
  t.year = 2026; t.month = 11; t.day = 2; t.weekday = 2;
  t.hour = 4; t.minute = 5; t.second = 6;
  EXPECT_EQ(format_time_text(t), "Tue Dec 02 04:05:06 2026");

  t.year = 1999; t.month = 0; t.day = 31; t.weekday = 0;
  t.hour = 23; t.minute = 59; t.second = 59;
  EXPECT_EQ(format_time_text(t), "Sun Jan 31 23:59:59 1999");
}

TEST(TimeText, NowHasTheFixedForm) {
  std::string now = time_text();
  EXPECT_EQ(now.size(), 24u);
  EXPECT_TRUE(std::regex_match(
      now, std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                      "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}")))
      << now;
}

}  // namespace
