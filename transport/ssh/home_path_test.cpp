#include "ssh/home_path.h"

#include <string>

#include <gtest/gtest.h>

namespace {

const home_reading POSIX_HOME{"/srv/batch", false, ""};
const home_reading WINDOWS_HOME{"D:\\runs\\b1", true, "C:"};

TEST(PathInHome, TaskvaneIsTheHomeAndNothingElseIs) {
  struct test_case {
    home_reading reading;
    std::string path, read_as;
  };
  const test_case cases[] = {
      {POSIX_HOME, "/Taskvane/count", "/srv/batch/count"},
      {POSIX_HOME, "/Taskvane/data/a.in", "/srv/batch/data/a.in"},
      {POSIX_HOME, "/Taskvane/odd:name", "/srv/batch/odd:name"},
      // Only the prefix, byte for byte: anything else is the path it is.
      {POSIX_HOME, "/Taskvane", "/Taskvane"},
      {POSIX_HOME, "/Taskvaneout", "/Taskvaneout"},
      {POSIX_HOME, "/taskvane/count", "/taskvane/count"},
      {POSIX_HOME, "\\Taskvane\\count", "\\Taskvane\\count"},
      {POSIX_HOME, "//Taskvane/count", "//Taskvane/count"},
      {POSIX_HOME, "Taskvane/count", "Taskvane/count"},
      {POSIX_HOME, "/tmp/Taskvane/count", "/tmp/Taskvane/count"},
      {POSIX_HOME, "count", "count"},
      // A home with a separator at its end, and the root.
      {{"/srv/batch/", false, ""}, "/Taskvane/count", "/srv/batch/count"},
      {{"/", false, ""}, "/Taskvane/count", "/count"},
      // No home: nothing changes.
      {{"", false, ""}, "/Taskvane/count", "/Taskvane/count"},
      {{"", true, "C:"}, "\\Taskvane\\count", "\\Taskvane\\count"},
      // Windows: either separator, any case, and the current drive.
      {WINDOWS_HOME, "/Taskvane/count.exe", "D:\\runs\\b1\\count.exe"},
      {WINDOWS_HOME, "\\Taskvane\\count.exe", "D:\\runs\\b1\\count.exe"},
      {WINDOWS_HOME, "/Taskvane\\data/a.in", "D:\\runs\\b1\\data/a.in"},
      {WINDOWS_HOME, "\\TASKVANE\\count.exe", "D:\\runs\\b1\\count.exe"},
      {WINDOWS_HOME, "C:\\Taskvane\\count.exe", "D:\\runs\\b1\\count.exe"},
      {WINDOWS_HOME, "c:/Taskvane/count.exe", "D:\\runs\\b1\\count.exe"},
      {WINDOWS_HOME, "E:\\Taskvane\\count.exe", "E:\\Taskvane\\count.exe"},
      {WINDOWS_HOME, "\\Taskvane", "\\Taskvane"},
      {WINDOWS_HOME, "C:Taskvane\\count.exe", "C:Taskvane\\count.exe"},
      {WINDOWS_HOME, "\\\\Taskvane\\count.exe", "\\\\Taskvane\\count.exe"},
      {WINDOWS_HOME, "count.exe", "count.exe"},
      // A UNC current folder has no drive: only the forms without one are the home.
      {{"\\\\srv\\share\\b1", true, ""}, "/Taskvane/count.exe", "\\\\srv\\share\\b1\\count.exe"},
      {{"\\\\srv\\share\\b1", true, ""}, "C:\\Taskvane\\count.exe", "C:\\Taskvane\\count.exe"},
      {{"C:\\", true, "C:"}, "/Taskvane/count.exe", "C:\\count.exe"},
      {{"C:\\runs\\", true, "C:"}, "/Taskvane/count.exe", "C:\\runs\\count.exe"},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(path_in_home(c.path, c.reading), c.read_as)
        << c.path << " with home " << c.reading.home << (c.reading.windows ? " (Windows)" : "");
}

// What a copy may reach through links: the home (or /Taskvane/ itself without
// one) and the folder of another absolute path; nothing of a path in the run's
// folder below it.
TEST(PathInHome, OnlyTheFolderTheCommandLineNamedIsFollowed) {
  struct test_case {
    home_reading reading;
    std::string given;
    std::string followed;  // the prefix of the mapped path opened as it stands
  };
  const test_case cases[] = {
      {POSIX_HOME, "/Taskvane/data/a.out", "/srv/batch/"},
      {POSIX_HOME, "/Taskvane/a.out", "/srv/batch/"},
      {{"", false, ""}, "/Taskvane/data/a.out", "/Taskvane/"},
      {POSIX_HOME, "/tmp/x/a.out", "/tmp/x"},
      {POSIX_HOME, "/a.out", ""},
      {POSIX_HOME, "data/a.out", ""},
      {POSIX_HOME, "a.out", ""},
      {WINDOWS_HOME, "\\Taskvane\\data\\a.out", "D:\\runs\\b1\\"},
      {WINDOWS_HOME, "E:\\out\\a.out", "E:\\out"},
      {WINDOWS_HOME, "data\\a.out", ""},
  };
  for (const test_case& c : cases) {
    const std::string mapped = path_in_home(c.given, c.reading);
    EXPECT_EQ(mapped.substr(0, followed_prefix(c.given, mapped, c.reading)), c.followed) << c.given;
  }
}

TEST(PathInHome, ACopyTakesTheLastPartOfTheNameAsGiven) {
  EXPECT_EQ(local_name("/Taskvane/data/a.in", POSIX_HOME), "a.in");
  EXPECT_EQ(local_name("a.in", POSIX_HOME), "a.in");
  EXPECT_EQ(local_name("data\\a.in", POSIX_HOME), "data\\a.in");
  EXPECT_EQ(local_name("\\Taskvane\\data/a.in", WINDOWS_HOME), "a.in");
  EXPECT_EQ(local_name("\\Taskvane\\a.in", WINDOWS_HOME), "a.in");
  EXPECT_EQ(local_name("sub/", POSIX_HOME), "");
}

TEST(PathInHome, OnlyAnAbsolutePathIsAHome) {
  struct test_case {
    std::string value;
    bool windows, absolute;
  };
  const test_case cases[] = {
      {"/srv/batch", false, true}, {"/", false, true},        {"srv/batch", false, false},
      {".", false, false},         {"", false, false},        {"C:\\runs", true, true},
      {"c:/runs", true, true},     {"C:\\", true, true},      {"\\\\srv\\share", true, true},
      {"C:runs", true, false},     {"\\runs", true, false},   {"runs", true, false},
      {"\\\\\\srv", true, false},  {"1:\\runs", true, false},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(is_absolute_home(c.value, c.windows), c.absolute)
        << c.value << (c.windows ? " (Windows)" : "");
}

}  // namespace
