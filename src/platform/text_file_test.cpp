#include "platform/text_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct TempDir : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char templ[] = "/tmp/textfile-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
  }
  std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
};

TEST_F(TempDir, OnlyReadableRegularFilesCanBeOpened) {
  std::ofstream(dir + "/present") << "x";
  mkdir((dir + "/folder").c_str(), 0755);
  EXPECT_TRUE(can_open_for_reading(dir + "/present"));
  EXPECT_FALSE(can_open_for_reading(dir + "/missing"));
  EXPECT_FALSE(can_open_for_reading(dir + "/folder"));
  EXPECT_LT(open_for_reading(dir + "/folder"), 0);
}

TEST_F(TempDir, FifoDeviceAndSocketCannotBeOpenedAndNothingBlocks) {
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  EXPECT_FALSE(can_open_for_reading(dir + "/fifo"));  // no writer: would block
  EXPECT_FALSE(can_open_for_reading("/dev/zero"));
  EXPECT_FALSE(can_open_for_reading("/dev/null"));
  // Nobody reads the FIFO: creating it as a text file must not wait for a reader.
  EXPECT_EQ(create_text_file(dir + "/fifo"), nullptr);
}

TEST_F(TempDir, OpenedFilesAreCloseOnExec) {
  std::ofstream(dir + "/present") << "x";
  int fd = open_for_reading(dir + "/present");
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close_file(fd);

  TextWriter* file = create_text_file(dir + "/out.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(fcntl(file->out.fd, F_GETFD) & FD_CLOEXEC);
  close_text_file(file);
}

TEST_F(TempDir, TextFileIsCreatedAnewWithCrLf) {
  std::ofstream(dir + "/out.txt") << "old content that is longer";
  TextWriter* file = create_text_file(dir + "/out.txt");
  ASSERT_NE(file, nullptr);
  text_write(file, "one\n");
  EXPECT_EQ(slurp(dir + "/out.txt"), "");  // still in the buffer
  text_write(file, "two\n");
  EXPECT_TRUE(close_text_file(file));
  EXPECT_EQ(slurp(dir + "/out.txt"), "one\r\ntwo\r\n");
}

TEST_F(TempDir, TextFileThatCannotBeCreated) {
  mkdir((dir + "/status.txt").c_str(), 0755);
  EXPECT_EQ(create_text_file(dir + "/status.txt"), nullptr);
  EXPECT_EQ(create_text_file(dir + "/no/such/folder.txt"), nullptr);
}

}  // namespace
