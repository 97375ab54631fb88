// The current folder as the commands are told of it.
#include "platform/current_folder.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

TEST(CurrentFolder, IsTheAbsolutePathWithoutLinksAndNotTaskvane) {
  const std::string dir = scratch::make_folder("current-folder-");
  ASSERT_FALSE(dir.empty());
  fs::create_directory(dir + "/real");
  fs::create_directory_symlink(dir + "/real", dir + "/link");
  const fs::path before = fs::current_path();
  // Entering through the link shows that the path told is the real folder's, not the one used to
  // get there.
  fs::current_path(dir + "/link");
  std::string folder;
  const bool told = current_folder(&folder);
  // Restored before any check can leave the test, so that a failure does not keep later tests in
  // the scratch folder.
  fs::current_path(before);
  ASSERT_TRUE(told);
  // canonical() is needed because the scratch folder may itself lie behind a link.
  EXPECT_EQ(folder, fs::canonical(dir + "/real").string());
  EXPECT_FALSE(is_taskvane_folder(folder));
  EXPECT_TRUE(interpreter_takes_folder(folder));
  fs::remove_all(dir);
}

}  // namespace
