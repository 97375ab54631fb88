#include "remote/home_folder.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(HonoursHome, OnlyTheOneLineAndZero) {
  struct test_case {
    std::string output;
    int status;
    bool honours;
  };
  const test_case cases[] = {
      {"taskvane-adapter 1 TASKVANE_HOME\n", 0, true},
      {"taskvane-adapter 1 TASKVANE_HOME\r\n", 0, true},
      {"taskvane-adapter 1 TASKVANE_HOME", 0, true},
      {"taskvane-adapter 1 TASKVANE_HOME\n", 1, false},
      {"taskvane-adapter 1 TASKVANE_HOME\n", -1, false},
      {"taskvane-adapter 2 TASKVANE_HOME\n", 0, false},
      {"taskvane-adapter 1 TASKVANE_HOME \n", 0, false},
      {" taskvane-adapter 1 TASKVANE_HOME\n", 0, false},
      {"taskvane-adapter 1 TASKVANE_HOME\n\n", 0, false},
      {"taskvane-adapter 1 TASKVANE_HOME\nmore\n", 0, false},
      {"usage: rcp f1 f2\ntaskvane-adapter 1 TASKVANE_HOME\n", 0, false},
      {"taskvane-adapter 1 taskvane_home\n", 0, false},
      {"", 0, false},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(honours_home(c.status, c.output), c.honours) << c.status << " " << c.output;
}

}  // namespace
