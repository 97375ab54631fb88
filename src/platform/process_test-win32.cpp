// What commands do on Windows: the whole 32-bit exit code, the interpreter that
// COMSPEC names.
#include "platform/process.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/installed_adapters.h"
#include "platform/text_file.h"
#include "support/scratch.h"

namespace {

TEST(WindowsCommand, TheExitCodeIsSignedThirtyTwoBits) {
  struct test_case {
    const char* line;
    int status;
  };
  const test_case cases[] = {
      {"exit 256", 256}, {"exit 65536", 65536}, {"exit 2147483647", 2147483647},
      {"exit -1", -1},   {"exit -2", -2},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(run_command(c.line), c.status) << c.line;
}

TEST(WindowsCommand, TheInterpreterIsTheOneComspecNames) {
  std::string saved = getenv("COMSPEC") ? getenv("COMSPEC") : "";
  _putenv_s("COMSPEC", "C:\\nonexistent\\cmd.exe");
  EXPECT_EQ(run_command("exit 0"), -1);
  // Unset: cmd.exe, found on the search path.
  _putenv_s("COMSPEC", "");
  EXPECT_EQ(run_command("exit 4"), 4);
  _putenv_s("COMSPEC", saved.c_str());
  EXPECT_EQ(run_command("exit 5"), 5);
}

TEST(WindowsCommand, BufferedOutputIsWrittenOutFirst) {
  // cmd.exe's redirection cannot share a file that the master holds open for
  // writing, so the file is read back once the command has run, still open.
  std::string dir = scratch::make_folder("runcmd-order-");
  ASSERT_NE(dir, "");
  std::string path = dir + "\\captured.txt";
  text_writer* file = create_text_file(path);
  ASSERT_NE(file, nullptr);
  text_write(file, "before\n");
  EXPECT_EQ(run_command("exit 0"), 0);
  std::string seen;
  {
    std::ifstream in(path, std::ios::binary);
    seen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(seen, "before\r\n");
  close_text_file(file);
  std::filesystem::remove_all(dir);
}

TEST(InstalledAdapters, TheirFolderComesLastOnTheSearchPath) {
  struct test_case {
    const char* path;
    const char* folder;
    const char* folders;
  };
  const test_case cases[] = {
      {"C:\\mine;C:\\windows", "C:\\tv", "C:\\mine;C:\\windows;C:\\tv"},
      {"C:\\mine;", "C:\\tv", "C:\\mine;C:\\tv"},
      {"", "C:\\tv", "C:\\tv"},
      {nullptr, "C:\\tv", "C:\\tv"},
      {"C:\\mine", "", "C:\\mine"},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(search_path_with(c.path, c.folder), c.folders) << (c.path ? c.path : "unset");
}

TEST(InstalledAdapters, TheOwnFolderHoldsTheRunningBinary) {
  const std::string folder = own_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(std::filesystem::exists(folder + "\\unit_tests.exe"));
  EXPECT_EQ(installed_adapters_folder(), folder);
}

}  // namespace
