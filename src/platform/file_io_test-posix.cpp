// The files the system writes, never through a link: each name of the table is
// looked at, created anew, appended to and replaced whole, and what lies outside
// (where a link leads) must stay as it was.
#include "platform/file_io.h"

#include <errno.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/descriptor.h"
#include "platform/folder_walk.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// In DIR: own/ with a file, outside/ with the files the links lead to, and the links.
void make_folder_of_links(const std::string& dir) {
  fs::create_directories(dir + "/own");
  fs::create_directories(dir + "/outside");
  std::ofstream(dir + "/own/file") << "own\n";
  std::ofstream(dir + "/outside/file") << "outside\n";
  std::ofstream(dir + "/outside/other") << "outside\n";
  fs::create_directory_symlink(dir + "/outside", dir + "/own/linked");
  fs::create_symlink(dir + "/outside/other", dir + "/own/link");
  fs::create_hard_link(dir + "/outside/file", dir + "/own/hard");
}

struct link_case {
  const char* name;  // in DIR
  path_links links;
  bool written;   // create_file_anew and open_for_appending take it
  bool replaced;  // replace_file_whole takes it
};

const link_case CASES[] = {
    {"own/file", path_links::NONE, true, true},
    {"own/new", path_links::NONE, true, true},
    {"own/link", path_links::LINK, false, true},  // the link is replaced, not followed
    {"own/linked/file", path_links::THROUGH_LINK, false, false},
    {"own/linked/new", path_links::THROUGH_LINK, false, false},
    {"own/hard", path_links::HARD_LINKED, false, true},  // the name gets a file of its own
    {"own/missing/file", path_links::MISSING_FOLDER, false, false},
    {"own/file/file", path_links::MISSING_FOLDER, false, false},
};

TEST(NoLinkWrites, EachNameIsLookedAtAndWrittenOnlyWhenItLeadsToAFileOfItsOwn) {
  for (const link_case& c : CASES) {
    SCOPED_TRACE(c.name);
    const std::string dir = scratch::make_folder("nolinkwrites-");
    ASSERT_NE(dir, "");
    make_folder_of_links(dir);
    const std::string path = dir + "/" + c.name;

    EXPECT_EQ(links_on_path(path), c.links);

    int fd = create_file_anew(path);
    EXPECT_EQ(fd >= 0, c.written);
    if (fd >= 0) {
      EXPECT_TRUE(write_all(fd, "anew\n", 5));
    }
    close_descriptor(fd);
    if (c.written) {
      EXPECT_EQ(text_of(path), "anew\n");
    }
    fd = open_for_appending(path);
    EXPECT_EQ(fd >= 0, c.written);
    close_descriptor(fd);

    EXPECT_EQ(replace_file_whole(path, "replaced\n"), c.replaced);
    EXPECT_EQ(can_replace_file(path), c.replaced);
    if (c.replaced) {
      EXPECT_EQ(text_of(path), "replaced\n");
    }

    EXPECT_EQ(text_of(dir + "/outside/file"), "outside\n");
    EXPECT_EQ(text_of(dir + "/outside/other"), "outside\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/outside"), {}), 2);
    fs::remove_all(dir);
  }
}

// What the walk says of each way it can fail, for the adapters' messages.
TEST(NoLinkWrites, TheFolderWalkSaysWhyAndGivesTheLastPart) {
  const std::string dir = scratch::make_folder("folderwalk-");
  ASSERT_NE(dir, "");
  make_folder_of_links(dir);
  const struct {
    const char* name;
    int error;  // 0: opened
    const char* leaf;
  } cases[] = {
      {"own/file", 0, "file"},
      {"own//./new", 0, "new"},
      {"own/linked/file", ELOOP, "file"},
      {"own/link/file", ELOOP, "file"},
      {"own/missing/x", ENOENT, "x"},
      {"own/file/x", ENOTDIR, "x"},
      {"own/", EISDIR, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string leaf;
    errno = 0;
    const int fd = open_folder_of(dir + "/" + c.name, &leaf);
    EXPECT_EQ(fd >= 0 ? 0 : errno, c.error);
    EXPECT_EQ(leaf, c.leaf);
    if (fd >= 0)
      close(fd);
  }
  fs::remove_all(dir);
}

}  // namespace
