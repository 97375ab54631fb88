// The guard's group word: only a process group's pid is ever ended on the host.
#include "ssh/remote_guard.h"

#include <gtest/gtest.h>

namespace {

TEST(GuardGroup, OnlyDigitsOfAPidAboveOne) {
  struct test_case {
    const char* word;
    long group;
  };
  const test_case cases[] = {
      {"4242", 4242}, {"2", 2},  {"1", 0},   {"0", 0}, {"-5", 0},   {"+5", 0},
      {" 5", 0},      {"5 ", 0}, {"12x", 0}, {"", 0},  {"0x10", 0}, {"99999999999999999999999", 0},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(guard_group(c.word), c.group) << '"' << c.word << '"';
}

}  // namespace
