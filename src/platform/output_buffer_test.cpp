#include "platform/output_buffer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Reads what has reached the far end of the pipe so far.
std::string drain(int fd) {
  std::string got;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0)
    got.append(chunk, static_cast<size_t>(n));
  return got;
}

struct PipeOutput : ::testing::Test {
  int ends[2];
  OutputBuffer out;
  void SetUp() override {
    ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    fcntl(ends[1], F_SETFL, 0);  // the writer blocks; only the reader may not
    fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    out.fd = ends[1];
  }
  void TearDown() override {
    close(ends[0]);
    close(ends[1]);
  }
};

TEST_F(PipeOutput, LineBreaksBecomeCrLf) {
  out.buffered = false;
  output_write(out, "a\nb\n\n");
  EXPECT_EQ(drain(ends[0]), "a\r\nb\r\n\r\n");
}

TEST_F(PipeOutput, BufferedTextWaitsForFullBufferOrFlush) {
  output_write(out, "line one\n");
  EXPECT_EQ(drain(ends[0]), "");  // a line break alone writes nothing out

  output_write(out, std::string(600, 'x'));
  std::string first = drain(ends[0]);
  EXPECT_EQ(first.size(), OutputBuffer::kSize);
  EXPECT_EQ(first.substr(0, 10), "line one\r\n");

  output_flush(out);
  EXPECT_EQ(drain(ends[0]), std::string(10 + 600 - OutputBuffer::kSize, 'x'));
}

TEST_F(PipeOutput, UnbufferedWritesEachMessageAtOnce) {
  out.buffered = false;
  output_write(out, "now");
  EXPECT_EQ(drain(ends[0]), "now");
}

TEST(OutputBuffer, UnbufferedMessageIsOneWrite) {
  // A packet socket keeps the boundary of every write.
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
  OutputBuffer out;
  out.fd = ends[1];
  out.buffered = false;
  const std::string message = std::string(700, 'm') + "\nend\n";
  output_write(out, message);
  output_write(out, "next\n");
  char got[4096];
  ssize_t n = read(ends[0], got, sizeof got);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0),
            std::string(700, 'm') + "\r\nend\r\n");
  n = read(ends[0], got, sizeof got);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), "next\r\n");
  close(ends[0]);
  close(ends[1]);
}

TEST_F(PipeOutput, MessagesOfManyThreadsNeverMix) {
  const int kThreads = 8, kMessages = 100;  // all of it fits in the pipe
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // Longer than the buffer, so a message spans several writes.
      std::string message = std::string(700, static_cast<char>('a' + t)) + "\n";
      for (int i = 0; i < kMessages; ++i)
        output_write(out, message);
    });
  }
  for (auto& thread : threads)
    thread.join();
  output_flush(out);

  std::string all = drain(ends[0]);
  size_t lines = 0, start = 0;
  for (size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = all.substr(start, end - start);
    ASSERT_EQ(line, std::string(700, line[0]));
    ++lines;
  }
  EXPECT_EQ(start, all.size());
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kMessages));
}

TEST_F(PipeOutput, FlushAllWritesOutRegisteredStreams) {
  output_write(out, "held");
  register_output(&out);
  flush_all_output();
  unregister_output(&out);
  EXPECT_EQ(drain(ends[0]), "held");
}

TEST(OutputBuffer, FailedWriteIsReported) {
  OutputBuffer out;
  out.fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(out.fd, 0);
  output_write(out, "data");
  EXPECT_FALSE(output_flush(out));
  EXPECT_FALSE(output_write(out, "more"));
  close(out.fd);
}

}  // namespace
