// What only Windows can show: message boundaries on a message-mode pipe.
#include "platform/output_buffer.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// The message is longer than the 512-byte buffer, so passing it through that buffer would split it
// and the first read would return only a part.
TEST(OutputBuffer, UnbufferedMessageIsOneWrite) {
  // A message-mode pipe keeps the boundary of every write.
  const char* name = "\\\\.\\pipe\\taskvane-output-buffer-test";
  // The 64 KiB pipe buffer lets both messages be written before this same thread reads them.
  HANDLE server = CreateNamedPipeA(name, PIPE_ACCESS_INBOUND,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                   1 << 16, 1 << 16, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  output_buffer out;
  // The descriptor takes over the client handle, so _close below closes both.
  out.fd = _open_osfhandle(reinterpret_cast<intptr_t>(client), _O_WRONLY | _O_BINARY);
  out.buffered = false;
  output_write(out, std::string(700, 'm') + "\nend\n");
  output_write(out, "next\n");
  char got[4096];
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(server, got, sizeof got, &n, nullptr));
  EXPECT_EQ(std::string(got, n), std::string(700, 'm') + "\r\nend\r\n");
  // The second message arrives by itself, not joined to the first.
  EXPECT_TRUE(ReadFile(server, got, sizeof got, &n, nullptr));
  EXPECT_EQ(std::string(got, n), "next\r\n");
  _close(out.fd);
  CloseHandle(server);
}

}  // namespace
