// The commands' standard error read through the master: each command's lines,
// its last partial one too, go out labelled as its own and into its own tail,
// however many pipes have bytes at once. POSIX: a write end is a descriptor.
#include "platform/error_pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One command's pipe, opened as process-posix.cpp opens it.
struct command {
  command_errors errors;
  std::shared_ptr<error_pipe> pipe;
  int write_end = -1;

  explicit command(const std::string& name) {
    errors.label = {name, "h-" + name};
    intptr_t end = -1;
    pipe = open_error_pipe(&end, &errors);
    write_end = static_cast<int>(end);
  }
  void close_write_end() {
    if (write_end >= 0)
      close(write_end);
    write_end = -1;
  }
  ~command() { close_write_end(); }
};

// Writes all of TEXT to FD, waiting at most 10 s for room: false when the reader
// left it full that long.
bool write_within_10s(int fd, const std::string& text) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      return false;
    pollfd room{fd, POLLOUT, 0};
    if (poll(&room, 1, 10000) == 0)
      return false;
  }
  return true;
}

std::string labelled(const command& c, const std::string& lines) {
  return labelled_error_lines(lines, c.errors.label);
}

struct error_pipes_on {
  error_pipes_on() { EXPECT_TRUE(start_error_pipes(16, nullptr, false, false, true)); }
  ~error_pipes_on() { stop_error_pipes(); }
};

TEST(ErrorPipes, APartialLastLineGoesOutAtItsCommandsEnd) {
  for (const bool child_holds_pipe : {false, true}) {
    SCOPED_TRACE(child_holds_pipe ? "a child still holds the pipe" : "the pipe is closed");
    testing::internal::CaptureStderr();
    std::string told;
    {
      error_pipes_on on;
      command c("out1");
      ASSERT_GE(c.write_end, 0);
      // A child left running keeps the pipe open past its command's end.
      const int child = child_holds_pipe ? dup(c.write_end) : -1;
      ASSERT_TRUE(write_within_10s(c.write_end, "one\ntwo"));
      c.close_write_end();
      end_error_pipe(c.pipe);
      EXPECT_EQ(c.errors.tail.text, "one\ntwo\n");
      EXPECT_EQ(c.errors.tail.lines, 2u);
      told = testing::internal::GetCapturedStderr();
      if (child >= 0)
        close(child);
      EXPECT_EQ(told, labelled(c, "one\ntwo\n"));
    }
  }
}

TEST(ErrorPipes, EachPipeOfThoseReadyAtOnceIsReadAsItsOwn) {
  testing::internal::CaptureStderr();
  std::vector<std::unique_ptr<command>> commands;
  std::vector<std::string> written;
  {
    error_pipes_on on;
    // A pipe whose writers are gone while its command runs on comes first, and
    // idle ones among the busy ones: the events of the rest are still their own.
    const char* names[] = {"closed", "idle1", "busy1", "idle2", "busy2", "busy3"};
    for (const char* name : names) {
      commands.push_back(std::make_unique<command>(name));
      ASSERT_GE(commands.back()->write_end, 0);
      std::string text;
      if (std::string(name).rfind("busy", 0) == 0) {
        // More than a pipe holds, so that each is read while it is written.
        for (int i = 0; i < 4000; ++i)
          text += std::string(name) + " line " + std::to_string(i) + std::string(60, '.') + "\n";
      }
      written.push_back(text);
    }
    ASSERT_TRUE(write_within_10s(commands[0]->write_end, "last words\n"));
    written[0] = "last words\n";
    commands[0]->close_write_end();
    std::vector<std::thread> writers;
    std::vector<int> wrote(commands.size(), 0);
    for (size_t k = 1; k < commands.size(); ++k) {
      if (written[k].empty())
        continue;
      writers.emplace_back(
          [&, k] { wrote[k] = write_within_10s(commands[k]->write_end, written[k]) ? 1 : 0; });
    }
    for (std::thread& t : writers)
      t.join();
    for (size_t k = 0; k < commands.size(); ++k) {
      SCOPED_TRACE(commands[k]->errors.label.job);
      if (!written[k].empty() && k > 0) {
        EXPECT_TRUE(wrote[k]) << "its pipe was not read";
      }
      commands[k]->close_write_end();
      end_error_pipe(commands[k]->pipe);
      // The tail: its own last lines.
      error_tail own;
      add_to_tail(&own, written[k]);
      EXPECT_EQ(commands[k]->errors.tail.text, own.text);
    }
  }
  const std::string told = testing::internal::GetCapturedStderr();
  // Each command's lines, labelled as its own, in the order it wrote them.
  for (size_t k = 0; k < commands.size(); ++k) {
    SCOPED_TRACE(commands[k]->errors.label.job);
    const std::string prefix =
        "[" + commands[k]->errors.label.host + " " + commands[k]->errors.label.job + "] ";
    std::string own;
    for (size_t at = 0; at < told.size();) {
      const size_t end = told.find('\n', at);
      const std::string line = told.substr(at, end - at + 1);
      if (line.rfind(prefix, 0) == 0)
        own += line;
      at = end == std::string::npos ? told.size() : end + 1;
    }
    EXPECT_TRUE(own == labelled(*commands[k], written[k]))
        << own.size() << " bytes of " << labelled(*commands[k], written[k]).size();
  }
}

}  // namespace
