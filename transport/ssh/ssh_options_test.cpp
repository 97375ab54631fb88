/*
 * Checks the pure functions behind the ssh command line with tables of values, and the folder,
 * socket and lock code against the real file system, in mkdtemp folders below /tmp. No ssh is
 * started: forked children lend their pids as the first command's ssh, and a bound Unix socket
 * stands for the master's. Settings are built by hand, so the caller's TASKVANE_SSH variables have
 * no effect. The last test depends on time and order: a lock that was claimed is handed over with
 * a child's pid before the same name is claimed again, since that second claim blocks until a
 * socket appears or the lock comes free.
 */
#include "ssh/ssh_options.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Unset and empty both leave sharing on. The off words are compared whole and in lower case, so a
// value such as "NO" would leave it on too.
TEST(Multiplexing, OnUnlessSaidOff) {
  EXPECT_TRUE(multiplexing_wanted(nullptr));
  EXPECT_TRUE(multiplexing_wanted(""));
  EXPECT_TRUE(multiplexing_wanted("1"));
  EXPECT_TRUE(multiplexing_wanted("yes"));
  EXPECT_FALSE(multiplexing_wanted("0"));
  EXPECT_FALSE(multiplexing_wanted("no"));
  EXPECT_FALSE(multiplexing_wanted("off"));
}

TEST(ControlDir, BelowTmpdirWhenSafeAndShort) {
  struct test_case {
    const char* tmpdir;
    std::string dir;
  };
  // 61 bytes, and "/taskvane-ssh-0" adds 15: the 76 exceed the 73 that control_dir_path allows
  // (107 - 1 - 16 - 17), so /tmp is used instead.
  const std::string long_tmp = "/" + std::string(60, 'd');
  // A trailing slash is dropped, and "/" alone becomes empty so that the result does not start
  // with two. The empty string, "relative" and "~/x" fail for not starting with a slash; "%h" and
  // the space fail the check of each byte.
  const test_case cases[] = {
      {nullptr, "/tmp/taskvane-ssh-0"},
      {"", "/tmp/taskvane-ssh-0"},
      {"/var/tmp", "/var/tmp/taskvane-ssh-0"},
      {"/var/tmp/", "/var/tmp/taskvane-ssh-0"},
      {"/", "/taskvane-ssh-0"},
      {"/tmp/tvi.Ab_1-x", "/tmp/tvi.Ab_1-x/taskvane-ssh-0"},
      {"relative", "/tmp/taskvane-ssh-0"},
      {"/tmp/%h", "/tmp/taskvane-ssh-0"},
      {"/tmp/a b", "/tmp/taskvane-ssh-0"},
      {"~/x", "/tmp/taskvane-ssh-0"},
      {long_tmp.c_str(), "/tmp/taskvane-ssh-0"},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(control_dir_path(c.tmpdir, 0), c.dir) << (c.tmpdir ? c.tmpdir : "(unset)");
  EXPECT_EQ(control_dir_path("/x", 1000), "/x/taskvane-ssh-1000");
  // Room for the socket's name and ssh's temporary suffix, within 107 bytes.
  std::string longest = "/" + std::string(40, 'd');
  // The largest 32-bit uid has ten digits: 41 + 14 + 10 = 65 bytes of folder, and 99 with the
  // slash, the socket's name and the suffix.
  EXPECT_EQ(control_dir_path(longest.c_str(), 4294967295u), longest + "/taskvane-ssh-4294967295");
  EXPECT_LE(control_dir_path(longest.c_str(), 4294967295u).size() + 1 + 16 + 17, 107u);
}

TEST(ControlDir, OnlyAPrivateFolderOfOurs) {
  char name[] = "/tmp/tv-ssh-test.XXXXXX";
  std::string base = mkdtemp(name);
  unsigned uid = getuid();
  std::string fresh = base + "/fresh", open_dir = base + "/open", link = base + "/link";
  EXPECT_TRUE(make_private_dir(fresh, uid));
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(make_private_dir(fresh, uid));  // already there
  // The folder exists with the right mode, so the owner alone decides here.
  EXPECT_FALSE(make_private_dir(fresh, uid + 1));
  mkdir(open_dir.c_str(), 0700);
  // chmod sets the mode exactly, where mkdir's mode is cut by the umask: under umask 077 a 0755
  // passed to mkdir would come out as 0700 and be accepted.
  chmod(open_dir.c_str(), 0755);
  EXPECT_FALSE(make_private_dir(open_dir, uid));
  // The link leads to a folder that passes by itself, so this fails only because lstat looks at
  // the link and not at its target.
  ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
  EXPECT_FALSE(make_private_dir(link, uid));
  // mkdir makes one level only; with the parent missing it fails with something other than EEXIST.
  EXPECT_FALSE(make_private_dir(base + "/none/below", uid));
  unlink(link.c_str());
  rmdir(open_dir.c_str());
  rmdir(fresh.c_str());
  rmdir(base.c_str());
}

// Names are hashed byte for byte together with the config path: case, a trailing dot or a user
// part each give another socket, even where they reach the same machine.
TEST(ControlSocketName, OnePerNameAsWritten) {
  const std::string names[] = {"node1", "nokey", "root@node1", "node1.", "Node1", "node2"};
  for (const std::string& a : names) {
    std::string name = control_socket_name("", a);
    EXPECT_EQ(name.size(), 16u) << a;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    EXPECT_EQ(name, control_socket_name("", a)) << a;
    EXPECT_NE(name, control_socket_name("/other/ssh_config", a)) << a;
    for (const std::string& b : names) {
      if (a != b) {
        EXPECT_NE(name, control_socket_name("", b)) << a << " " << b;
      }
    }
  }
  EXPECT_EQ(control_socket_name(std::string(300, 'c'), std::string(79, 'h')).size(), 16u);
}

TEST(SshArgv, FixedOptionsThenHostAndWords) {
  // These are the values for the default silence of 15: connect is 15 / 3 = 5, and the interval
  // (15 - 5) / 3 = 3 in whole numbers.
  const std::vector<std::string> fixed = {
      "-o", "BatchMode=yes",    "-o", "StrictHostKeyChecking=yes", "-o", "UpdateHostKeys=no",
      "-o", "ConnectTimeout=5", "-o", "ServerAliveInterval=3",     "-o", "ServerAliveCountMax=2"};
  auto expected = [&fixed](std::vector<std::string> head, std::vector<std::string> mux) {
    std::vector<std::string> argv = {"ssh"};
    argv.insert(argv.end(), head.begin(), head.end());
    argv.insert(argv.end(), fixed.begin(), fixed.end());
    argv.insert(argv.end(), mux.begin(), mux.end());
    argv.insert(argv.end(), {"-T", "-e", "none", "--", "node1", "c:/temp/p", "x y"});
    return argv;
  };
  // A word with a space stays one argument; ssh_argv adds no quoting.
  const std::vector<std::string> words = {"c:/temp/p", "x y"};
  EXPECT_EQ(ssh_argv({"", ""}, "node1", words),
            expected({}, {"-o", "ControlMaster=no", "-o", "ControlPath=none"}));
  EXPECT_EQ(ssh_argv({"/c/ssh_config", "/tmp/taskvane-ssh-0"}, "node1", words),
            expected({"-F", "/c/ssh_config"},
                     {"-o", "ControlMaster=auto", "-o", "ControlPersist=10s", "-o",
                      "ControlPath=/tmp/taskvane-ssh-0/" +
                          control_socket_name("/c/ssh_config", "node1")}));
}

// strtol alone would take "+20" and " 20"; the check that the first character is a digit refuses
// them. "20s" and "1e3" stop before the end of the text, and the overlong number is clamped by
// strtol to a value above 3600.
TEST(Silence, WholeSecondsInRangeElseFifteen) {
  const std::pair<const char*, int> cases[] = {{nullptr, 15}, {"", 15},
                                               {"15", 15},    {"3", 3},
                                               {"60", 60},    {"3600", 3600},
                                               {"2", 15},     {"3601", 15},
                                               {"-5", 15},    {"+20", 15},
                                               {"20s", 15},   {" 20", 15},
                                               {"1e3", 15},   {"99999999999999999999", 15}};
  for (const auto& c : cases)
    EXPECT_EQ(silence_seconds(c.first), c.second) << (c.first ? c.first : "(unset)");
}

TEST(Opening, WholeNumbersFromOneTo256ElseRefused) {
  const std::pair<const char*, int> cases[] = {
      {nullptr, 8}, {"", 8},     {"8", 8},    {"1", 1},   {"256", 256},
      {"0", -1},    {"257", -1}, {"-1", -1},  {"+4", -1}, {" 4", -1},
      {"4 ", -1},   {"4x", -1},  {"1e2", -1}, {"x", -1},  {"99999999999999999999", -1}};
  for (const auto& c : cases) {
    // -1 marks a refusal in the table and is also the starting value, so the second check proves
    // that a refused value leaves the limit untouched.
    int limit = -1;
    EXPECT_EQ(opening_limit(c.first, &limit), c.second != -1) << (c.first ? c.first : "(unset)");
    EXPECT_EQ(limit, c.second) << (c.first ? c.first : "(unset)");
  }
}

// A silent host: ssh gives the connection up after ServerAliveCountMax + 1 intervals,
// then a new connection times out: together within the silence asked for, and the
// connection's part never above the 5 s the remote guard waits for.
TEST(SshArgv, SilentHostFailsWithinTheSilence) {
  auto option = [](const std::vector<std::string>& argv, const std::string& name) {
    for (const std::string& word : argv) {
      if (word.compare(0, name.size() + 1, name + "=") == 0)
        return std::stoi(word.substr(name.size() + 1));
    }
    return -1;
  };
  for (int silence : {3, 4, 9, 15, 16, 30, 61, 3600}) {
    ssh_settings settings;
    settings.silence = silence;
    std::vector<std::string> argv = ssh_argv(settings, "node1", {});
    int connect = option(argv, "ConnectTimeout");
    int interval = option(argv, "ServerAliveInterval");
    int count = option(argv, "ServerAliveCountMax");
    EXPECT_GE(connect, 1) << silence;
    EXPECT_LE(connect, 5) << silence;
    EXPECT_GE(interval, 1) << silence;
    // Silence 15 gives 3 * 3 + 5 = 14. At 3 both parts are at their minimum of 1, which makes 3 *
    // 1 + 1 = 4, hence the floor of 4.
    EXPECT_LE((count + 1) * interval + connect, std::max(silence, 4)) << silence;
    // The lower bound keeps a host from being given up much too early: whole-number division may
    // lose some seconds, but not a third of the silence.
    EXPECT_GE((count + 1) * interval + connect, silence * 2 / 3) << silence;
  }
}

// A control socket at PATH, as ssh's master makes it.
int make_socket(const std::string& path) {
  // Binding alone creates the file, and claim_shared_connection only asks whether a socket is
  // there, so nothing has to listen. The caller closes the descriptor and unlinks the path, which
  // closing leaves behind.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first command for a name opens its connection; the others wait for the socket,
// or only until the first has given up.
TEST(SharedConnection, OpenedOnceWhileTheOthersWait) {
  char name[] = "/tmp/tv-ssh-test.XXXXXX";
  std::string dir = mkdtemp(name);
  ssh_settings settings;
  settings.control_dir = dir;
  std::string path = dir + "/" + control_socket_name("", "node1");

  int first = claim_shared_connection(settings, "node1");
  ASSERT_GE(first, 0);
  // This child only lives, as an ssh still connecting does, so the lock is not given up because
  // its process ended. _exit skips the exit handlers and buffers copied from the test process.
  pid_t ssh = fork();
  if (ssh == 0) {
    pause();
    _exit(0);
  }
  hand_over_shared_connection(first, settings, "node1", ssh);
  int socket_fd = -1;
  std::thread master([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    socket_fd = make_socket(path);
  });
  auto start = std::chrono::steady_clock::now();
  // Polls every 10 ms until the socket appears after about 300 ms. The bound of 2 s below is far
  // from the claim's own deadline, 15 * 8 + 8 = 128 s with the default silence, so a pass means
  // that the socket ended the wait.
  EXPECT_EQ(claim_shared_connection(settings, "node1"), -1);
  double waited = seconds_since(start);
  master.join();
  EXPECT_GE(waited, 0.25);
  EXPECT_LT(waited, 2.0);
  // Open: nobody waits.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(claim_shared_connection(settings, "node1"), -1);
  EXPECT_LT(seconds_since(start), 0.1);

  // A first command whose ssh ends without a connection: the others go on at once.
  int other = claim_shared_connection(settings, "node2");
  ASSERT_GE(other, 0);
  pid_t failing = fork();
  if (failing == 0) {
    usleep(200 * 1000);
    _exit(255);
  }
  hand_over_shared_connection(other, settings, "node2", failing);
  // An exited child keeps its pid until it is reaped, so it is reaped here while the main thread
  // is blocked in the claim.
  std::thread reaper([&] { waitpid(failing, nullptr, 0); });
  start = std::chrono::steady_clock::now();
  int next = claim_shared_connection(settings, "node2");
  waited = seconds_since(start);
  reaper.join();
  EXPECT_EQ(next, -1);  // it tries on its own, without the lock
  EXPECT_GE(waited, 0.15);
  EXPECT_LT(waited, 2.0);
  // No sharing: no waiting and no lock.
  EXPECT_EQ(claim_shared_connection(ssh_settings{}, "node1"), -1);

  // The first child waits for a signal and would outlive the test.
  kill(ssh, SIGKILL);
  waitpid(ssh, nullptr, 0);
  close(socket_fd);
  // The claims leave their lock files in place, and rmdir removes only an empty folder. node2 has
  // a lock but no socket.
  unlink(path.c_str());
  unlink((path + ".lock").c_str());
  unlink((dir + "/" + control_socket_name("", "node2") + ".lock").c_str());
  rmdir(dir.c_str());
}

}  // namespace
