/*
 * Checks what reaches a real file through output_write, output_flush and flush_all_output. Each
 * test gets a new file behind out and compares it with written(), which opens the path afresh and
 * so sees nothing still held in the buffer. Tests that need text in the file at once clear
 * out.buffered before writing; the others count on a flush or a full buffer.
 */
#include "platform/output_buffer.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/text_file.h"
#include "support/scratch.h"

namespace {

// A stream to a file of a throw-away folder; what has reached the file is read
// back whole.
struct FileOutput : ::testing::Test {
  std::string dir, path;
  output_buffer out;
  void SetUp() override {
    dir = scratch::make_folder("output-");
    ASSERT_NE(dir, "");
    path = dir + "/out.txt";
    out.fd = create_file_anew(path);
    ASSERT_GE(out.fd, 0);
  }
  void TearDown() override {
    close_descriptor(out.fd);
    std::filesystem::remove_all(dir);
  }
  std::string written() {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(FileOutput, LineBreaksBecomeCrLf) {
  out.buffered = false;
  output_write(out, "a\nb\n\n");
  EXPECT_EQ(written(), "a\r\nb\r\n\r\n");
}

TEST_F(FileOutput, BufferedTextWaitsForFullBufferOrFlush) {
  output_write(out, "line one\n");
  EXPECT_EQ(written(), "");  // a line break alone writes nothing out

  // The line break grows to two bytes, so 10 + 600 = 610 bytes are now written; a SIZE above 610
  // would leave the file empty here.
  output_write(out, std::string(600, 'x'));
  std::string first = written();
  EXPECT_EQ(first.size(), output_buffer::SIZE);
  EXPECT_EQ(first.substr(0, 10), "line one\r\n");

  output_flush(out);
  EXPECT_EQ(written().substr(output_buffer::SIZE),
            std::string(10 + 600 - output_buffer::SIZE, 'x'));
}

TEST_F(FileOutput, UnbufferedWritesEachMessageAtOnce) {
  out.buffered = false;
  output_write(out, "now");
  EXPECT_EQ(written(), "now");
}

TEST_F(FileOutput, MessagesOfManyThreadsNeverMix) {
  const int THREADS = 8, MESSAGES = 100;
  std::vector<std::thread> threads;
  threads.reserve(THREADS);
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([this, t] {
      // Longer than the buffer, so a message spans several writes.
      std::string message = std::string(700, static_cast<char>('a' + t)) + "\n";
      for (int i = 0; i < MESSAGES; ++i)
        output_write(out, message);
    });
  }
  for (auto& thread : threads)
    thread.join();
  // The end of the last message may still be in the buffer after the joins.
  output_flush(out);

  std::string all = written();
  size_t lines = 0, start = 0;
  // start ends just past the last line break, so comparing it with the size catches a broken tail;
  // 8 * 100 gives 800 lines.
  for (size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = all.substr(start, end - start);
    ASSERT_EQ(line, std::string(700, line[0]));
    ++lines;
  }
  EXPECT_EQ(start, all.size());
  EXPECT_EQ(lines, static_cast<size_t>(THREADS * MESSAGES));
}

TEST_F(FileOutput, FlushAllWritesOutRegisteredStreams) {
  output_write(out, "held");
  register_output(&out);
  flush_all_output();
  // The registry was given the address of a fixture member, so it must let go before the fixture
  // dies.
  unregister_output(&out);
  EXPECT_EQ(written(), "held");
}

TEST_F(FileOutput, FailedWriteIsReported) {
  output_buffer read_only;
  read_only.fd = open_for_reading(path);  // writing it fails
  ASSERT_GE(read_only.fd, 0);
  output_write(read_only, "data");
  // The short text fits in the buffer, so the failure shows only at the flush; later writes then
  // report it too.
  EXPECT_FALSE(output_flush(read_only));
  EXPECT_FALSE(output_write(read_only, "more"));
  close_descriptor(read_only.fd);
}

}  // namespace
