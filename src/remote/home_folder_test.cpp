#include "remote/home_folder.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(HonoursHome, OnlyTheOneLineAndZero) {
  struct test_case {
    int status;
    std::string output;
    bool honours;
  };
  const test_case cases[] = {
      {0, "taskvane-adapter 1 TASKVANE_HOME\n", true},
      {0, "taskvane-adapter 1 TASKVANE_HOME\r\n", true},
      {0, "taskvane-adapter 1 TASKVANE_HOME", true},
      {1, "taskvane-adapter 1 TASKVANE_HOME\n", false},
      {-1, "taskvane-adapter 1 TASKVANE_HOME\n", false},
      {0, "taskvane-adapter 2 TASKVANE_HOME\n", false},
      {0, "taskvane-adapter 1 TASKVANE_HOME \n", false},
      {0, " taskvane-adapter 1 TASKVANE_HOME\n", false},
      {0, "taskvane-adapter 1 TASKVANE_HOME\n\n", false},
      {0, "taskvane-adapter 1 TASKVANE_HOME\nmore\n", false},
      {0, "usage: rcp f1 f2\ntaskvane-adapter 1 TASKVANE_HOME\n", false},
      {0, "taskvane-adapter 1 taskvane_home\n", false},
      {0, "", false},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(honours_home(c.status, c.output), c.honours) << c.status << " " << c.output;
}

}  // namespace
