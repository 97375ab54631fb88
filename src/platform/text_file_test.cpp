/*
 * Checks opening, creating and replacing files on a real file system, each test in a scratch
 * folder of its own. What a writer produced is read back through a separate stream, so the checks
 * see what reached the file and not what the writer still holds.
 */
#include "platform/text_file.h"
#include "platform/file_io.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace {

struct TempDir : ::testing::Test {
  std::string dir;
  void SetUp() override {
    dir = scratch::make_folder("textfile-");
    ASSERT_NE(dir, "");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string slurp(const std::string& path) {
    // Binary mode keeps the CR bytes, which a text-mode read on Windows would hide.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(TempDir, OnlyReadableRegularFilesCanBeOpened) {
  std::ofstream(dir + "/present") << "x";
  std::filesystem::create_directory(dir + "/folder");
  EXPECT_TRUE(can_open_for_reading(dir + "/present"));
  EXPECT_FALSE(can_open_for_reading(dir + "/missing"));
  EXPECT_FALSE(can_open_for_reading(dir + "/folder"));
  EXPECT_LT(open_for_reading(dir + "/folder"), 0);
}

TEST_F(TempDir, TextFileIsCreatedAnewWithCrLf) {
  // Longer than the new text, so any part not emptied would show after it.
  std::ofstream(dir + "/out.txt") << "old content that is longer";
  text_writer* file = create_text_file(dir + "/out.txt");
  ASSERT_NE(file, nullptr);
  text_write(file, "one\n");
  EXPECT_EQ(slurp(dir + "/out.txt"), "");  // still in the buffer
  text_write(file, "two\n");
  EXPECT_TRUE(close_text_file(file));
  EXPECT_EQ(slurp(dir + "/out.txt"), "one\r\ntwo\r\n");
}

TEST_F(TempDir, TextFileThatCannotBeCreated) {
  // A folder already has the name, so no file can be created there.
  std::filesystem::create_directory(dir + "/status.txt");
  EXPECT_EQ(create_text_file(dir + "/status.txt"), nullptr);
  EXPECT_EQ(create_text_file(dir + "/no/such/folder.txt"), nullptr);
}

}  // namespace

namespace {

TEST_F(TempDir, AReplacementCanBeMadeOnlyWhereTheFolderTakesNewFiles) {
  EXPECT_TRUE(can_replace_file(dir + "/log.tsv"));
  // The check itself must leave no trial file in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 0);
  EXPECT_FALSE(can_replace_file(dir + "/missing/log.tsv"));
}

}  // namespace
