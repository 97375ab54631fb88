#include "channel/channel_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "ssh/ssh_options.h"
#include "support/file_bytes.h"
#include "support/scratch.h"

TEST(ChannelNames, OnlyOneTurnsTheChannelOn) {
  EXPECT_TRUE(channel_wanted("1"));
  for (const char* value : {"", "0", "yes", "1 ", "01"})
    EXPECT_FALSE(channel_wanted(value)) << value;
  EXPECT_FALSE(channel_wanted(nullptr));
}

TEST(ChannelNames, TheFolderHoldsTheMastersMarker) {
  EXPECT_EQ(channel_folder("/tmp/taskvane-ssh-0", "4711.12345"),
            "/tmp/taskvane-ssh-0/a-4711.12345");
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

TEST(ChannelNames, TheStartIsField22) {
  // A name with blanks and a ")" of its own; field 22 is 4711, 23 the size.
  const std::string fields = "S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4711 99999 20 21";
  EXPECT_EQ(start_field("123 (a) b) " + fields + "\n"), "4711");
  EXPECT_EQ(start_field("123 (sleep) " + fields), "4711");
  EXPECT_EQ(start_field("123 (sleep) S 1 2 3"), "");
  EXPECT_EQ(start_field("no name"), "");
}

TEST(ChannelNames, TheHashTellsBytesApart) {
  EXPECT_EQ(agent_hash("").size(), 16u);
  EXPECT_EQ(agent_hash("agent"), agent_hash("agent"));
  EXPECT_NE(agent_hash("agent"), agent_hash("agenu"));
}

// The host's side of the start, run by /bin/sh in a throw-away home, with a fake
// uname first on PATH.
struct start_bed {
  std::string dir = scratch::make_folder("tvchan");
  start_bed() {
    std::filesystem::create_directories(dir + "/home");
    std::filesystem::create_directories(dir + "/bin");
  }
  ~start_bed() {
    std::error_code error;
    std::filesystem::remove_all(dir, error);
  }
  start_bed(const start_bed&) = delete;
  start_bed& operator=(const start_bed&) = delete;

  // Runs COMMAND with INPUT on its standard input; its standard output.
  std::string run(const std::string& uname_says, const std::string& command,
                  const std::string& input) const {
    file_bytes::spill(dir + "/bin/uname", "#!/bin/sh\necho '" + uname_says + "'\n");
    std::filesystem::permissions(dir + "/bin/uname", std::filesystem::perms::owner_all);
    file_bytes::spill(dir + "/input", input);
    const std::string home = "HOME=" + dir + "/home";
    const std::string path = "PATH=" + dir + "/bin:/usr/bin:/bin";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    char* envp[] = {const_cast<char*>(home.c_str()), const_cast<char*>(path.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (dir + "/input").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir + "/output").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int raw = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), envp) == 0)
      waitpid(pid, &raw, 0);
    posix_spawn_file_actions_destroy(&actions);
    return file_bytes::slurp(dir + "/output");
  }
  bool cached(const std::string& hash) const {
    return std::filesystem::exists(dir + "/home/.cache/taskvane/agent-" + hash);
  }
};

TEST(AgentStart, SendsOnceThenStartsTheCachedCopy) {
  start_bed bed;
  ASSERT_FALSE(bed.dir.empty());
  // The "agent" echoes what follows the copy on standard input: its own input.
  const std::string agent = "#!/bin/sh\necho started; cat\n";
  const std::string command = agent_start_command("Linux x86_64", "h1", agent.size());
  EXPECT_EQ(bed.run("Linux x86_64", command, agent + "hello"), "tvag-put\ntvag-go\nstarted\nhello");
  EXPECT_EQ(file_bytes::slurp(bed.dir + "/home/.cache/taskvane/agent-h1"), agent);
  // Cached: nothing read for it, the input is all the agent's.
  EXPECT_EQ(bed.run("Linux x86_64", command, "again"), "tvag-go\nstarted\nagain");
}

TEST(AgentStart, RefusesAnotherSystemAndAShortCopy) {
  start_bed bed;
  ASSERT_FALSE(bed.dir.empty());
  const std::string agent = "#!/bin/sh\necho started\n";
  EXPECT_EQ(
      bed.run("Linux aarch64", agent_start_command("Linux x86_64", "h2", agent.size()), agent),
      "tvag-no\n");
  EXPECT_FALSE(bed.cached("h2"));
  // Fewer bytes than its size: no copy, and no temporary file left.
  EXPECT_EQ(
      bed.run("Linux x86_64", agent_start_command("Linux x86_64", "h3", agent.size() + 5), agent),
      "tvag-put\ntvag-no\n");
  EXPECT_FALSE(bed.cached("h3"));
  EXPECT_TRUE(std::filesystem::is_empty(bed.dir + "/home/.cache/taskvane"));
}
