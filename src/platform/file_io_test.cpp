#include "platform/file_io.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace {

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A power loss after replace_file_whole keeps the new content under the name:
// the new file is synced before its rename, and the folder after it.
TEST(FileSyncs, AReplacementIsSyncedAndSoIsTheRenameInItsFolder) {
  const std::string dir = scratch::make_folder("filesyncs-");
  ASSERT_NE(dir, "");
  const std::string path = dir + "/status";
  std::ofstream(path, std::ios::binary) << "old";
  sync_counts syncs;
  for (int replaced = 1; replaced <= 2; ++replaced) {
    const std::string content = "content " + std::to_string(replaced);
    ASSERT_TRUE(replace_file_whole(path, content, &syncs));
    EXPECT_EQ(text_of(path), content);
    EXPECT_EQ(syncs_of(syncs, path), 1) << "replacement " << replaced;
    EXPECT_EQ(syncs_of(syncs, dir), replaced) << "replacement " << replaced;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
