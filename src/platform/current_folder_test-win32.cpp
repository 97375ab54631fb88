// What "\Taskvane" of the current drive is, and which folders cmd.exe runs in.
#include "platform/current_folder.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(CurrentFolder, TaskvaneOfItsDriveInAnyCase) {
  struct test_case {
    std::string folder;
    bool taskvane;
  };
  // The trailing separator of "C:\TASKVANE\" is dropped, which leaves the 11 characters wanted.
  // "C:Taskvane" has only 10 and is relative to the drive's current folder; "C:\Taskvane2" has 12.
  const test_case cases[] = {
      {"C:\\Taskvane", true},
      {"Z:\\Taskvane", true},
      {"C:\\taskvane", true},
      {"C:\\TASKVANE\\", true},
      {"C:/Taskvane", true},
      {"C:\\Taskvane\\sub", false},
      {"C:\\Taskvane2", false},
      {"C:\\data\\Taskvane", false},
      {"C:\\", false},
      {"\\\\srv\\share\\Taskvane", false},
      {"\\\\?\\C:\\Taskvane", false},
      {"C:Taskvane", false},
  };
  // The folder is printed on a failure, as every case shares this one line.
  for (const test_case& c : cases)
    EXPECT_EQ(is_taskvane_folder(c.folder), c.taskvane) << c.folder;
}

TEST(CurrentFolder, CmdRunsInNoUncFolder) {
  struct test_case {
    std::string folder;
    bool takes;
  };
  // Forward slashes count as separators as well, so "//srv/share/b1" is refused like its backslash
  // form.
  const test_case cases[] = {
      {"C:\\runs\\b1", true},
      {"Z:\\Taskvane", true},
      {"\\\\srv\\share\\b1", false},
      {"//srv/share/b1", false},
      {"\\\\?\\UNC\\srv\\share", false},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(interpreter_takes_folder(c.folder), c.takes) << c.folder;
}

TEST(CurrentFolder, IsTheProcesssOwnAbsolutePath) {
  std::string folder;
  ASSERT_TRUE(current_folder(&folder));
  // Checks only the form, a drive letter's colon and at least three characters, since the folder
  // depends on where the tests run.
  EXPECT_TRUE(folder.size() >= 3 && folder[1] == ':') << folder;
}

}  // namespace
