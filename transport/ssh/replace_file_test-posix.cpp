// rcp's local copy lands in the folder it checked: the temporary file is made and
// renamed in the target's folder as opened, part by part without links, so a
// folder swapped for a link meanwhile (as between a run's set-up and the fetch)
// is not written through.
#include "ssh/replace_file.h"

#include <errno.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/descriptor.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct SwappedFolder : ::testing::Test {
  std::string dir = scratch::make_folder("replacefile-");
  void SetUp() override {
    ASSERT_NE(dir, "");
    fs::create_directories(dir + "/data");
    fs::create_directories(dir + "/outside");
    std::ofstream(dir + "/data/out") << "old";
  }
  void TearDown() override { fs::remove_all(dir); }
  // The folder moves away and a link to outside takes its name.
  void swap_in_link() {
    fs::rename(dir + "/data", dir + "/moved");
    fs::create_directory_symlink(dir + "/outside", dir + "/data");
  }
  bool outside_is_empty() { return fs::is_empty(dir + "/outside"); }
};

TEST_F(SwappedFolder, ACommitAfterTheSwapLandsInTheFolderFirstOpened) {
  file_replacement r;
  ASSERT_TRUE(begin_replacement(dir + "/data/out", dir.size(), &r));
  swap_in_link();
  ASSERT_TRUE(write_all(r.fd, "new", 3));
  ASSERT_TRUE(commit_replacement(&r, 0640));
  EXPECT_TRUE(outside_is_empty());
  EXPECT_EQ(text_of(dir + "/moved/out"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/moved"), {}), 1) << "no temporary left";
}

TEST_F(SwappedFolder, AnAbandonedCopyAfterTheSwapLeavesBothFoldersAsTheyWere) {
  file_replacement r;
  ASSERT_TRUE(begin_replacement(dir + "/data/out", dir.size(), &r));
  swap_in_link();
  abandon_replacement(&r);
  EXPECT_TRUE(outside_is_empty());
  EXPECT_EQ(text_of(dir + "/moved/out"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/moved"), {}), 1) << "no temporary left";
}

TEST_F(SwappedFolder, ACopyBegunThroughALinkedFolderIsRefused) {
  swap_in_link();
  file_replacement r;
  errno = 0;
  EXPECT_FALSE(begin_replacement(dir + "/data/out", dir.size(), &r));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_TRUE(outside_is_empty());
}

// The folder the command line named (the run's folder, which TASKVANE_HOME gives
// as the master found it) may itself be reached through a link; only what lies
// below it may not.
TEST_F(SwappedFolder, TheFolderTheCommandLineNamedIsOpenedThroughItsLinks) {
  fs::create_directory_symlink(dir + "/data", dir + "/home");
  const std::string home = dir + "/home";
  file_replacement r;
  ASSERT_TRUE(begin_replacement(home + "/out", home.size(), &r));
  ASSERT_TRUE(write_all(r.fd, "new", 3));
  ASSERT_TRUE(commit_replacement(&r, 0640));
  EXPECT_EQ(text_of(dir + "/data/out"), "new");
  fs::create_directory_symlink(dir + "/outside", dir + "/data/sub");
  EXPECT_FALSE(begin_replacement(home + "/sub/out", home.size(), &r));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_TRUE(outside_is_empty());
}

}  // namespace
