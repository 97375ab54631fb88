/*
 * Checks the name rules with tables of accepted and refused names. The first table tries the
 * permitted and forbidden bytes, the second test the length limits, and the last table puts each
 * name through the program, file and host checks side by side, which shows where the three differ.
 */
#include "common/names.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(AllowedName, Cases) {
  struct test_case {
    std::string name;
    bool allowed;
  };
  // The last two rows give the length explicitly, since a string built from a plain literal would
  // end at the zero byte and "a" alone would pass.
  const test_case cases[] = {
      {"prog.exe", true},
      {"sub/dir/in_1.txt", true},
      {"user@host-2.example+x", true},
      {"caf\xc3\xa9", true},
      {"a-", true},
      {"", false},
      {"-x", false},
      {"--help", false},
      {"a;rm -rf x", false},
      {"$(cmd)", false},
      {"`cmd`", false},
      {"a|b", false},
      {"a&b", false},
      {"a>b", false},
      {"a<b", false},
      {"a'b", false},
      {"a\"b", false},
      {"a\\b", false},
      {"a*", false},
      {"a?", false},
      {"~root", false},
      {"a:b", false},
      {"a b", false},
      {"a#b", false},
      {"a=b", false},
      {std::string("a\x01", 2), false},
      {std::string("a\0b", 3), false},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(is_allowed_name(c.name, MAX_FILE_NAME), c.allowed) << c.name;
}

TEST(AllowedName, Lengths) {
  // The lengths are written as numbers, so a changed MAX_FILE_NAME or MAX_HOST_NAME shows up here.
  EXPECT_TRUE(is_allowed_name(std::string(99, 'f'), MAX_FILE_NAME));
  EXPECT_FALSE(is_allowed_name(std::string(100, 'f'), MAX_FILE_NAME));
  EXPECT_TRUE(is_allowed_name(std::string(79, 'h'), MAX_HOST_NAME));
  EXPECT_FALSE(is_allowed_name(std::string(80, 'h'), MAX_HOST_NAME));
}

TEST(AllowedName, FilesStayInTheRunsFolderProgramsAndHostsHaveNoFolder) {
  struct test_case {
    std::string name;
    bool program, file, host;
  };
  // Only the file check looks at the parts between slashes. That is why "." and ".." pass as
  // program and host but fail as file, while "h/x" does the opposite.
  const test_case cases[] = {
      {"p.exe", true, true, true},
      {"data/a.in", false, true, false},
      {"a/b/c", false, true, false},
      {"user@node1", true, true, true},
      {"..a", true, true, true},  // a name that only begins with dots
      {"a..", true, true, true},
      {"/etc/passwd", false, false, false},
      {"/tmp/v", false, false, false},
      {"../x", false, false, false},
      {"x/../y", false, false, false},
      {"./a", false, false, false},
      {"a/.", false, false, false},
      {"a//b", false, false, false},
      {"a/", false, false, false},
      {".", true, false, true},  // a program "." is simply not found
      {"..", true, false, true},
      {"h/x", false, true, false},
      {"a;b", false, false, false},
      {"-a", false, false, false},
  };
  for (const test_case& c : cases) {
    EXPECT_EQ(is_allowed_program_name(c.name), c.program) << c.name;
    EXPECT_EQ(is_allowed_file_path(c.name), c.file) << c.name;
    EXPECT_EQ(is_allowed_host_name(c.name), c.host) << c.name;
  }
  // One byte over each limit, this time through the wrappers, to show that each hands on the right
  // maximum.
  EXPECT_FALSE(is_allowed_host_name(std::string(80, 'h')));
  EXPECT_FALSE(is_allowed_file_path(std::string(100, 'f')));
}

}  // namespace
