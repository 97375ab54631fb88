// The control sockets' folder and the length of a socket path: ssh creates each
// socket as PATH.%016llx first, and the whole must fit sun_path's 107 bytes.
#include <string>

#include <gtest/gtest.h>

#include "ssh/ssh_options.h"

namespace {

// The socket ssh first creates for a host below DIR.
size_t longest_socket_path(const std::string& dir) {
  return dir.size() + 1 + control_socket_name("", "node1").size() + 1 + 16;
}

TEST(ControlDir, TheLongestFolderThatFitsIsKeptAndNoLonger) {
  for (unsigned uid : {0u, 1000u, 4294967295u}) {
    const std::string leaf = "/taskvane-ssh-" + std::to_string(uid);
    for (size_t length = 2; length <= 100; ++length) {
      const std::string tmpdir = "/" + std::string(length - 1, 't');
      const std::string below = tmpdir + leaf;
      const bool fits = longest_socket_path(below) <= 107;
      const std::string dir = control_dir_path(tmpdir.c_str(), uid);
      EXPECT_EQ(dir, fits ? below : "/tmp" + leaf)
          << "TMPDIR of " << length << " bytes, uid " << uid;
      EXPECT_LE(longest_socket_path(dir), 107u);
    }
  }
}

}  // namespace
