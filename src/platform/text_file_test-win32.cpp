// What files are on Windows: devices and pipes, handles no child inherits, names
// compared as the file system does.
#include "platform/file_io.h"
#include "platform/text_file.h"

#include <io.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace {

bool inheritable(int fd) {
  DWORD flags = 0;
  GetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &flags);
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

TEST(WindowsFiles, DevicesAndPipesCannotBeOpenedAndNothingBlocks) {
  // A pipe that nobody serves, and one whose server never writes.
  const char* served = "\\\\.\\pipe\\taskvane-text-file-test";
  HANDLE server = CreateNamedPipeA(served, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                   4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  for (const char* name : {"NUL", "CON", "\\\\.\\pipe\\taskvane-nobody", served})
    EXPECT_FALSE(can_open_for_reading(name)) << name;
  CloseHandle(server);
}

TEST(WindowsFiles, OpenedFilesAreNotInherited) {
  std::string dir = scratch::make_folder("textfile-");
  ASSERT_NE(dir, "");
  std::ofstream(dir + "/present") << "x";
  int fd = open_for_reading(dir + "/present");
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(inheritable(fd));
  close_descriptor(fd);

  text_writer* file = create_text_file(dir + "/out.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(inheritable(file->out.fd));
  close_text_file(file);
  std::filesystem::remove_all(dir);
}

TEST(SameFileName, AsTheFileSystemComparesThem) {
  struct test_case {
    const char* a;
    const char* b;
    bool same;
  };
  const test_case cases[] = {
      {"out", "out", true},
      {"out", "OUT", true},
      {"Data/A.in", "data/a.IN", true},
      {"out.", "out", true},  // dots that end a part are dropped
      {"d../a", "D/a", true},
      {"a.b", "ab", false},             // inner dots stay
      {"\xc3\xa9", "\xc3\x89", false},  // ASCII letters only
      {"out", "out2", false},
      {"a/b", "ab", false},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(same_file_name(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
