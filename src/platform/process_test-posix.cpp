// What commands do on POSIX: signals, shell syntax, descriptors of the master.
#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text_file.h"

namespace {

TEST(PosixCommand, ShellSyntaxAndSignals) {
  EXPECT_EQ(run_command("true && false"), 1);
  EXPECT_EQ(run_command("kill -TERM $$"), 128 + 15);
  EXPECT_EQ(run_command("kill -KILL $$"), 128 + 9);
}

TEST(PosixCommand, BufferedOutputIsWrittenOutFirst) {
  std::string dir = std::filesystem::temp_directory_path() / "runcmd-order-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string path = dir + "/captured.txt";
  TextWriter* file = create_text_file(path);
  ASSERT_NE(file, nullptr);
  text_write(file, "before\n");

  EXPECT_EQ(run_command("echo after >> " + path), 0);
  close_text_file(file);

  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str(), "before\r\nafter\n");
  std::filesystem::remove_all(dir);
}

TEST(PosixCommand, NoDescriptorOfTheMasterLeaks) {
  // One opened the close-on-exec way, one inherited without the flag.
  TextWriter* file = create_text_file("/tmp/runcmd-leak.txt");
  ASSERT_NE(file, nullptr);
  int inherited = open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 3);
  for (int fd : {file->out.fd, inherited}) {
    std::string probe = "test ! -e /proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(run_command(probe), 0) << "descriptor " << fd << " reached the command";
  }
  EXPECT_EQ(run_command("test -e /proc/self/fd/1"), 0);  // standard handles do
  close(inherited);
  close_text_file(file);
  unlink("/tmp/runcmd-leak.txt");
}

TEST(PosixCommand, CommandsEndingInAnyOrderEachGetTheirOwnStatus) {
  const int kThreads = 12;
  std::vector<int> results(kThreads, -100);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &results] {
      results[t] = run_command("sleep 0.0" + std::to_string(kThreads - t) + "; exit " +
                               std::to_string(t + 1));
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(results[t], t + 1);
}

}  // namespace
