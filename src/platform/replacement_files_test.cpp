/*
 * Checks how the names of replacement files are read and which of those files a cleanup removes.
 * The first test feeds single names to the pattern check, then a name the program made itself. The
 * second fills a scratch folder with leftovers and look-alikes, cleans it, and compares what is
 * left with what should be. It then replaces the file for real, to show that the cleanup cleared
 * the way and that a finished replacement leaves nothing behind.
 */
#include "platform/replacement_files.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "support/scratch.h"

namespace {

// No system gives out a pid this large.
constexpr char GONE[] = "2000000000";

TEST(ReplacementFiles, OnlyTheExactPatternNamesAWriter) {
  struct test_case {
    const char* name;
    bool matches;
    long pid;
    unsigned long long started;
  };
  // Both numbers have inclusive upper bounds: pid 2147483647 and start 18446744073709551615 (2^64
  // - 1) match, and one more of either does not. A start of 0 is accepted but a pid of 0 is not,
  // and neither may have a leading zero, so each writer has one spelling.
  const test_case cases[] = {
      {"run.tsv.new123-456", true, 123, 456},
      {"run.tsv.new1-0", true, 1, 0},
      {"run.tsv.new2147483647-18446744073709551615", true, 2147483647, 18446744073709551615ULL},
      {"run.tsv.new123", false, 0, 0},  // the pid alone, as before
      {"run.tsv.new123-", false, 0, 0},
      {"run.tsv.new-456", false, 0, 0},
      {"run.tsv.new0-456", false, 0, 0},
      {"run.tsv.new0123-456", false, 0, 0},
      {"run.tsv.new123-0456", false, 0, 0},
      {"run.tsv.new123-456.bak", false, 0, 0},
      {"run.tsv.new123-45x6", false, 0, 0},
      {"run.tsv.new+123-456", false, 0, 0},
      {"run.tsv.new2147483648-456", false, 0, 0},
      {"run.tsv.new123-123456789012345678901", false, 0, 0},
      {"run.tsv.new123-18446744073709551616", false, 0, 0},
      {"run.tsvx.new123-456", false, 0, 0},
      {"xrun.tsv.new123-456", false, 0, 0},
      {"run.tsv.new", false, 0, 0},
      {"run.tsv", false, 0, 0},
  };
  // The names carry no folder, so a path with one must be compared by its last part alone.
  for (const char* path : {"run.tsv", "logs/run.tsv"}) {
    for (const test_case& c : cases) {
      SCOPED_TRACE(std::string(path) + ": " + c.name);
      long pid = 0;
      unsigned long long started = 0;
      EXPECT_EQ(is_replacement_name(path, c.name, &pid, &started), c.matches);
      // The numbers are compared for matching names only; the zeros in the other rows are fillers.
      if (c.matches) {
        EXPECT_EQ(pid, c.pid);
        EXPECT_EQ(started, c.started);
      }
    }
  }
  long pid = 0;
  unsigned long long started = 0;
  const std::string own = replacement_name("logs/run.tsv");
  ASSERT_EQ(own.rfind("logs/", 0), 0u);
  // The made name keeps the path's folder; dropping the 5 characters of "logs/" leaves the bare
  // name that the check takes.
  EXPECT_TRUE(is_replacement_name("logs/run.tsv", own.substr(5), &pid, &started)) << own;
}

struct folder {
  std::string dir = scratch::make_folder("replacements-");
  // Built from `dir`, which must stay declared before it: members are initialized in the order of
  // their declaration.
  std::string path = dir + "/run.tsv";
  ~folder() { std::filesystem::remove_all(dir); }
  void make(const std::string& name) const { std::ofstream(dir + "/" + name) << "x"; }
  // A set, since a directory is listed in no fixed order.
  std::set<std::string> names() const {
    std::set<std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      all.insert(entry.path().filename().string());
    return all;
  }
};

// A master killed during a replacement left its new file; one that later has its
// name, or any master once its writer is gone, removes it, and nothing else.
TEST(ReplacementFiles, ThoseOfGoneWritersAndOfThisProcessAreRemoved) {
  folder f;
  ASSERT_NE(f.dir, "");
  f.make("run.tsv");
  const std::string own = replacement_name(f.path);
  std::ofstream(own) << "left by a master of this process's pid and start";
  // The leftover has the very name this process would use for its own new file, so no replacement
  // can start until it is removed.
  EXPECT_FALSE(can_replace_file(f.path));
  const std::string gone = std::string("run.tsv.new") + GONE + "-77";
  f.make(gone);
  const std::set<std::string> kept = {
      "run.tsv",
      std::string("run.tsv.new") + GONE,  // the pid alone, as before
      std::string("run.tsv.new") + GONE + "-77.bak",
      std::string("run.tsv.new0") + GONE + "-77",
      std::string("other.tsv.new") + GONE + "-77",
  };
  for (const std::string& name : kept)
    f.make(name);
  // This name fits the pattern and its writer is gone, but it is a folder, and only regular files
  // are removed.
  const std::string a_folder = std::string("run.tsv.new") + GONE + "-78";
  std::filesystem::create_directory(f.dir + "/" + a_folder);

  // The two are `own` and `gone`.
  EXPECT_EQ(remove_stale_replacements(f.path), 2);
  std::set<std::string> left = kept;
  left.insert(a_folder);
  EXPECT_EQ(f.names(), left);
  EXPECT_TRUE(can_replace_file(f.path));
  EXPECT_TRUE(replace_file_whole(f.path, "new"));
  EXPECT_EQ(remove_stale_replacements(f.path), 0);
}

}  // namespace
