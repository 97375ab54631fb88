#include "channel/channel_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ssh/ssh_options.h"

TEST(ChannelNames, OnlyOneTurnsTheChannelOn) {
  EXPECT_TRUE(channel_wanted("1"));
  for (const char* value : {"", "0", "yes", "1 ", "01"})
    EXPECT_FALSE(channel_wanted(value)) << value;
  EXPECT_FALSE(channel_wanted(nullptr));
}

TEST(ChannelNames, TheFolderHoldsTheMastersMarker) {
  EXPECT_EQ(channel_folder("/tmp/taskvane-ssh-0", "4711.12345"), "/tmp/taskvane-ssh-0/a-4711.12345");
  // Two masters never share a folder, and a marker that is no PID.START makes no
  // path at all: it could climb out of the private folder.
  EXPECT_NE(channel_folder("/d", "1.2"), channel_folder("/d", "1.3"));
  for (const char* marker : {"", "4711", "1.2.3", "../1.2", ".1", "1.", "1/2.3", "a.1"})
    EXPECT_EQ(channel_folder("/d", marker), "") << marker;
  EXPECT_EQ(channel_folder("/d", nullptr), "");
  EXPECT_EQ(channel_folder("", "1.2"), "");
}

TEST(ChannelNames, TheSocketAlwaysFitsItsPath) {
  // The longest private folder the control sockets allow, and a long marker.
  const std::string longest = control_dir_path(std::string(200, 'x').insert(0, "/").c_str(), 0);
  const std::string folder = channel_folder(longest, "4194304.18446744073709551615");
  ASSERT_FALSE(folder.empty());
  EXPECT_LE(channel_base(folder, "config", "host").size() + 2, 107u);
  const std::string deep(73, 'd');
  EXPECT_EQ(channel_folder("/" + deep, "4194304.18446744073709551615"), "");
}

TEST(ChannelNames, EachNameHasItsBase) {
  EXPECT_EQ(channel_base("/f", "", "node1"), "/f/" + control_socket_name("", "node1"));
  EXPECT_NE(channel_base("/f", "", "node1"), channel_base("/f", "", "node2"));
}

TEST(ChannelNames, TheHashTellsBytesApart) {
  EXPECT_EQ(agent_hash("").size(), 16u);
  EXPECT_EQ(agent_hash("agent"), agent_hash("agent"));
  EXPECT_NE(agent_hash("agent"), agent_hash("agenu"));
}

// The host's side of the start, run by /bin/sh in a throw-away home, with a fake
// uname first on PATH.
class AgentStart : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tvchan.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(std::system(("mkdir " + dir_ + "/home " + dir_ + "/bin").c_str()), 0);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // Runs the command with INPUT on standard input; its standard output.
  std::string run(const std::string& uname_says, const std::string& command,
                  const std::string& input) {
    write_file("bin/uname", "#!/bin/sh\necho '" + uname_says + "'\n");
    std::system(("chmod 755 " + dir_ + "/bin/uname").c_str());
    write_file("command", command);
    write_file("input", input);
    const std::string line = "cd " + dir_ + " && HOME=" + dir_ + "/home PATH=" + dir_ +
                             "/bin:$PATH /bin/sh ./command <input >output 2>/dev/null";
    std::system(line.c_str());
    return read_file("output");
  }
  void write_file(const std::string& name, const std::string& text) {
    FILE* f = std::fopen((dir_ + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::string read_file(const std::string& name) {
    std::string text;
    FILE* f = std::fopen((dir_ + "/" + name).c_str(), "rb");
    if (f == nullptr)
      return "(none)";
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
      text.append(buffer, n);
    std::fclose(f);
    return text;
  }
  std::string dir_;
};

TEST_F(AgentStart, SendsOnceThenStartsTheCachedCopy) {
  // The "agent" echoes what follows the copy on standard input: its own input.
  const std::string agent = "#!/bin/sh\necho started; cat\n";
  const std::string command = agent_start_command("Linux x86_64", "h1", agent.size());
  EXPECT_EQ(run("Linux x86_64", command, agent + "hello"),
            "tvag-put\ntvag-go\nstarted\nhello");
  EXPECT_EQ(read_file("home/.cache/taskvane/agent-h1"), agent);
  // Cached: nothing read for it, the input is all the agent's.
  EXPECT_EQ(run("Linux x86_64", command, "again"), "tvag-go\nstarted\nagain");
}

TEST_F(AgentStart, RefusesAnotherSystemAndAShortCopy) {
  const std::string agent = "#!/bin/sh\necho started\n";
  EXPECT_EQ(run("Linux aarch64", agent_start_command("Linux x86_64", "h2", agent.size()), agent),
            "tvag-no\n");
  EXPECT_EQ(read_file("home/.cache/taskvane/agent-h2"), "(none)");
  // Fewer bytes than its size: no copy, no temporary file left.
  EXPECT_EQ(run("Linux x86_64", agent_start_command("Linux x86_64", "h3", agent.size() + 5), agent),
            "tvag-put\ntvag-no\n");
  EXPECT_EQ(read_file("home/.cache/taskvane/agent-h3"), "(none)");
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + dir_ + "/home/.cache/taskvane)\"").c_str()), 0);
}
