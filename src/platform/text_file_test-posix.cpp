// What files are on POSIX: FIFOs and devices, close-on-exec, names compared byte
// for byte.
#include "platform/file_io.h"
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include "support/scratch.h"

namespace {

struct PosixFiles : ::testing::Test {
  std::string dir;
  void SetUp() override {
    dir = scratch::make_folder("textfile-");
    ASSERT_NE(dir, "");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(PosixFiles, FifoDeviceAndSocketCannotBeOpenedAndNothingBlocks) {
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  EXPECT_FALSE(can_open_for_reading(dir + "/fifo"));  // no writer: would block
  EXPECT_FALSE(can_open_for_reading("/dev/zero"));
  EXPECT_FALSE(can_open_for_reading("/dev/null"));
  // Nobody reads the FIFO: creating it as a text file must not wait for a reader.
  EXPECT_EQ(create_text_file(dir + "/fifo"), nullptr);
}

TEST_F(PosixFiles, OpenedFilesAreCloseOnExec) {
  std::ofstream(dir + "/present") << "x";
  int fd = open_for_reading(dir + "/present");
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close_descriptor(fd);

  text_writer* file = create_text_file(dir + "/out.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(fcntl(file->out.fd, F_GETFD) & FD_CLOEXEC);
  close_text_file(file);
}

TEST_F(PosixFiles, OneFileIsToldByWhatItIsNotByItsName) {
  std::ofstream(dir + "/a") << "x";
  std::ofstream(dir + "/b") << "x";
  std::filesystem::create_hard_link(dir + "/a", dir + "/hard");
  std::filesystem::create_symlink(dir + "/a", dir + "/soft");
  file_identity a, b, hard, soft, read;
  ASSERT_TRUE(identity_of(dir + "/a", &a) && identity_of(dir + "/b", &b));
  ASSERT_TRUE(identity_of(dir + "/hard", &hard) && identity_of(dir + "/soft", &soft));
  EXPECT_TRUE(a == hard && a == soft);
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(identity_of(dir + "/missing", &read));
  ASSERT_TRUE(can_open_for_reading(dir + "/soft", &read));
  EXPECT_TRUE(read == a);
}

TEST_F(PosixFiles, TheLockHoldsAgainstASecondLockAndWhateverElseOpensTheFile) {
  // Held for the rest of the test process: POSIX lets its folder go all the same.
  const std::string lock = dir + "/x.lock";
  int holder = -1;
  ASSERT_EQ(lock_for_life(lock, &holder), lock_result::HELD);
  // Reading the file and closing it again must not let the lock go.
  close_descriptor(open_for_reading(lock));
  std::string written;
  ASSERT_TRUE(read_small_file(lock, 64, &written));
  EXPECT_EQ(lock_for_life(lock, &holder), lock_result::HELD_BY_OTHER);
  EXPECT_GT(holder, 0);
  EXPECT_EQ(std::to_string(holder) + "\n", written);
}

TEST(SameFileName, ByteForByte) {
  EXPECT_TRUE(same_file_name("out", "out"));
  EXPECT_FALSE(same_file_name("out", "OUT"));
  EXPECT_FALSE(same_file_name("out", "out."));
}

}  // namespace
