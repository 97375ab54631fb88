// What only POSIX can show: message boundaries on a packet socket, a full device.
#include "platform/output_buffer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(OutputBuffer, UnbufferedMessageIsOneWrite) {
  // A packet socket keeps the boundary of every write.
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
  output_buffer out;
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

TEST(OutputBuffer, WriteToAFullDeviceIsReported) {
  output_buffer out;
  out.fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(out.fd, 0);
  output_write(out, "data");
  EXPECT_FALSE(output_flush(out));
  EXPECT_FALSE(output_write(out, "more"));
  close(out.fd);
}

}  // namespace
