// plink's shared connection over a double of the system (plink_share_os.h) and of
// the clock, so that the waits and the holder's lingering are seen on a clock the
// test moves: the claim, the wait for another's holder, a holder that gave up, the
// holder's idle clock and its linger. The locks and the state files are real ones
// in the test's folder; the holder is played by the test, and the holder's plink
// is a program that ends at once, its words and its end the double's.
#include "ssh/plink_share.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/clock_os.h"
#include "ssh/plink_share_os.h"
#include "ssh/ssh_options.h"
#include "support/scratch.h"

namespace {

// What the double of the system knows; one a test.
struct fake_system {
  double now = 1000;  // the monotonic clock, moved only by the waits
  long own_pid = 4242;
  std::set<long> running;  // the pids that run
  // What happens at a time: another command or holder acting meanwhile.
  std::vector<std::pair<double, std::function<void()>>> events;
  // The holder a command starts: gets the claim, returns its standard error.
  std::function<int(int* claim)> holder;
  int holders_started = 0;
  // The holder's plink: what it says at its first read, and when it ends.
  std::string plink_says;
  bool plink_said = false;
  bool plink_ends_after_saying = false;
  double plink_ends_at = -1;
  double told_to_end_at = -1;

  void advance(double seconds) {
    now += seconds;
    // No wait of these lasts a day: one that does would never end.
    if (now > 1000 + 86400) {
      std::fprintf(stderr, "the test's clock passed a day: a wait that does not end\n");
      std::abort();
    }
    for (bool ran = true; ran;) {
      ran = false;
      for (auto it = events.begin(); it != events.end(); ++it) {
        if (it->first <= now) {
          const std::function<void()> act = it->second;
          events.erase(it);
          act();
          ran = true;
          break;
        }
      }
    }
  }
  void at(double when, std::function<void()> act) { events.emplace_back(when, std::move(act)); }
};

fake_system* the_system = nullptr;

}  // namespace

// The double of the clock (clock_os.h, clock.h).
bool local_calendar_now(std::tm* parts) {
  const time_t now = time(nullptr);
  return localtime_r(&now, parts) != nullptr;
}
double unix_time_now() {
  return the_system ? 1.7e9 + the_system->now : 1.7e9;
}
double monotonic_now() {
  return the_system ? the_system->now : 0;
}

// The double of plink_share_os.h.
const char* share_folder_separator() {
  return "/";
}
int open_lock_file(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}
void lock_shared(int fd) {
  flock(fd, LOCK_SH);
}
bool try_lock_exclusive(int fd) {
  return flock(fd, LOCK_EX | LOCK_NB) == 0;
}
void unlock_file(int fd) {
  flock(fd, LOCK_UN);
}
int open_state_file(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}
int create_state_file(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}
bool rename_state_file(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}
void remove_state_file(const std::string& path) {
  unlink(path.c_str());
}
long own_process_id() {
  return the_system->own_pid;
}
void pause_ms(long ms) {
  the_system->advance(static_cast<double>(ms) / 1000);
}
bool process_runs(long pid) {
  return the_system->running.count(pid) > 0;
}
int start_holder(const std::string&, int* claim) {
  ++the_system->holders_started;
  return the_system->holder ? the_system->holder(claim) : -1;
}
bool holder_keeps_claim() {
  return true;
}
void pass_stops_to(const ssh_child&) {}
void end_holder_stderr() {}
long read_plink_stderr(const ssh_child&, char* buffer, size_t size, long ms) {
  fake_system& s = *the_system;
  if (!s.plink_said && !s.plink_says.empty()) {
    s.plink_said = true;
    const size_t n = std::min(size, s.plink_says.size());
    std::copy_n(s.plink_says.data(), n, buffer);
    return static_cast<long>(n);
  }
  if (s.plink_said && s.plink_ends_after_saying)
    return -1;
  s.advance(static_cast<double>(ms) / 1000);
  return 0;
}
bool plink_runs_after(const ssh_child&, long ms) {
  fake_system& s = *the_system;
  s.advance(static_cast<double>(ms) / 1000);
  return s.plink_ends_at < 0 || s.now < s.plink_ends_at;
}
void tell_plink_to_end(const ssh_child&) {
  the_system->told_to_end_at = the_system->now;
}

namespace {

namespace fs = std::filesystem;

const char HOST[] = "node1";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A pipe that holds TEXT and then ends, as a holder's standard error does.
int text_pipe(const std::string& text) {
  int ends[2];
  if (pipe(ends) != 0)
    return -1;
  if (!text.empty() && write(ends[1], text.data(), text.size()) < 0) {
    close(ends[0]);
    ends[0] = -1;
  }
  close(ends[1]);
  return ends[0];
}

struct PlinkShare : testing::Test {
  fake_system system;
  std::string folder = scratch::make_folder("plink-share-");
  ssh_settings settings;
  std::string base;
  std::vector<int> open_fds;  // the test's own locks and those its holders keep

  void SetUp() override {
    ASSERT_FALSE(folder.empty());
    the_system = &system;
    settings.client = ssh_client::PLINK;
    settings.control_dir = folder;
    base = folder + "/plink-" + control_socket_name("plink", HOST);
  }
  void TearDown() override {
    for (int fd : open_fds)
      close(fd);
    the_system = nullptr;
    fs::remove_all(folder);
  }

  // Another command's claim while its holder logs in: held until released.
  int hold_claim() {
    const int fd = open_lock_file(base + ".claim");
    EXPECT_TRUE(try_lock_exclusive(fd));
    open_fds.push_back(fd);
    return fd;
  }
  // A holder of pid PID that has logged in.
  void logged_in(long pid) {
    put(base + ".up", std::to_string(pid) + "\n");
    system.running.insert(pid);
  }
  // The holder that commands start: it logs in, or gives up saying TEXT.
  void holders_log_in(long pid) {
    system.holder = [this, pid](int* claim) {
      open_fds.push_back(*claim);  // a holder keeps the claim while it runs
      *claim = -1;
      logged_in(pid);
      return text_pipe("");
    };
  }
  void holders_give_up(const std::string& text) {
    system.holder = [this, text](int* claim) {
      close(*claim);
      *claim = -1;
      if (!text.empty())
        put(base + ".failed", text);
      return text_pipe(text);
    };
  }

  struct used {
    bool result;
    bool upstream;
    std::string failure;
    double waited;  // seconds on the test's clock
  };
  used use() {
    ssh_settings s = settings;
    upstream_use hold;
    std::string failure;
    const double from = system.now;
    const bool result = use_upstream(&s, HOST, &hold, &failure);
    if (hold.fd >= 0)
      open_fds.push_back(hold.fd);  // the command runs on
    return {result, s.upstream, failure, system.now - from};
  }
};

TEST_F(PlinkShare, TheFirstCommandClaimsTheNameAndStartsItsHolderTheNextUseIt) {
  holders_log_in(5001);
  const used first = use();
  EXPECT_TRUE(first.result);
  EXPECT_TRUE(first.upstream);
  EXPECT_EQ(first.failure, "");
  EXPECT_EQ(system.holders_started, 1);
  const used second = use();
  EXPECT_TRUE(second.result);
  EXPECT_TRUE(second.upstream);
  EXPECT_EQ(system.holders_started, 1);
  EXPECT_EQ(second.waited, 0);
}

TEST_F(PlinkShare, AHolderThatIsGoneIsReplaced) {
  put(base + ".up", "5002\n");  // its pid runs no more
  holders_log_in(5003);
  const used u = use();
  EXPECT_TRUE(u.result);
  EXPECT_TRUE(u.upstream);
  EXPECT_EQ(system.holders_started, 1);
  EXPECT_EQ(slurp(base + ".up"), "5003\n");
}

TEST_F(PlinkShare, ACommandWaitsForTheHolderAnotherStartedUntilItHasLoggedIn) {
  const int claim = hold_claim();
  system.at(system.now + 3, [&] {
    logged_in(5004);
    unlock_file(claim);
  });
  holders_log_in(5005);
  const used u = use();
  EXPECT_TRUE(u.result);
  EXPECT_TRUE(u.upstream);
  EXPECT_EQ(system.holders_started, 0);
  EXPECT_GE(u.waited, 3);
  EXPECT_LT(u.waited, 3.1);
}

TEST_F(PlinkShare, CommandsThatWaitedOnAHolderThatGaveUpFailWithItsReason) {
  const std::string reason = "FATAL ERROR: Network error: Connection refused\n";
  const int claim = hold_claim();
  // A second command comes while the first waits; the holder gives up after both.
  used second{};
  system.at(system.now + 1, [&] { second = use(); });
  system.at(system.now + 2, [&] {
    put(base + ".failed", reason);
    unlock_file(claim);
  });
  holders_log_in(5006);
  const used first = use();
  for (const used& u : {first, second}) {
    EXPECT_FALSE(u.result);
    EXPECT_FALSE(u.upstream);
    EXPECT_EQ(u.failure, reason);
  }
  EXPECT_GE(first.waited, 2);
  EXPECT_EQ(system.holders_started, 0);
  // A command that comes afterwards, having waited for nothing, tries anew.
  const used late = use();
  EXPECT_TRUE(late.result);
  EXPECT_TRUE(late.upstream);
  EXPECT_EQ(system.holders_started, 1);
}

TEST_F(PlinkShare, AHolderThatGaveUpSayingNothingLeavesTheWaitingCommandToTryAnew) {
  const int claim = hold_claim();
  system.at(system.now + 2, [&] {
    put(base + ".failed", "");  // its plink ended before a word
    unlock_file(claim);
  });
  holders_log_in(5007);
  const used u = use();
  EXPECT_TRUE(u.result);
  EXPECT_TRUE(u.upstream);
  EXPECT_EQ(u.failure, "");
  EXPECT_EQ(system.holders_started, 1);
}

TEST_F(PlinkShare, AHolderThisCommandStartedThatGivesUpFailsItWithItsReason) {
  const std::string reason = "FATAL ERROR: Host key verification failed\n";
  holders_give_up(reason);
  const used u = use();
  EXPECT_FALSE(u.result);
  EXPECT_FALSE(u.upstream);
  EXPECT_EQ(u.failure, reason);
  // One that could not start plink says nothing: the command goes without.
  holders_give_up("");
  const used quiet = use();
  EXPECT_TRUE(quiet.result);
  EXPECT_FALSE(quiet.upstream);
  EXPECT_EQ(system.holders_started, 2);
}

TEST_F(PlinkShare, TheWaitForAnothersHolderRunsOutAndTheCommandGoesWithout) {
  hold_claim();  // a holder that never logs in nor gives up
  const used u = use();
  EXPECT_TRUE(u.result);
  EXPECT_FALSE(u.upstream);
  EXPECT_EQ(system.holders_started, 0);
  const double limit = slot_wait_seconds(settings) + open_limit_seconds(settings);
  EXPECT_GE(u.waited, limit);
  EXPECT_LT(u.waited, limit + 0.1);
}

// The holder's own side: run_upstream with the settings of its environment, in
// the test's folder, its plink a program that ends at once.
struct PlinkHolder : testing::Test {
  fake_system system;
  std::string folder = scratch::make_folder("plink-holder-");
  std::string base;
  std::vector<int> open_fds;
  std::vector<std::pair<const char*, std::string>> saved;  // the environment before

  void SetUp() override {
    for (const char* name : {"PATH", "HOME", "TMPDIR", "TASKVANE_SSH_CLIENT", "TASKVANE_SSH_MUX"}) {
      const char* value = getenv(name);  // NOLINT(concurrency-mt-unsafe)
      if (value != nullptr)
        saved.emplace_back(name, value);
      else
        saved.emplace_back(name, std::string(1, '\0'));
    }
    ASSERT_FALSE(folder.empty());
    the_system = &system;
    fs::create_directory(folder + "/bin");
    put(folder + "/bin/plink", "#!/bin/sh\nexit 0\n");
    fs::permissions(folder + "/bin/plink", fs::perms::owner_all);
    // Only this process's own environment, for this test alone.
    setenv("PATH", (folder + "/bin:/usr/bin:/bin").c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    setenv("HOME", folder.c_str(), 1);                           // NOLINT(concurrency-mt-unsafe)
    setenv("TMPDIR", folder.c_str(), 1);                         // NOLINT(concurrency-mt-unsafe)
    setenv("TASKVANE_SSH_CLIENT", "plink", 1);                   // NOLINT(concurrency-mt-unsafe)
    unsetenv("TASKVANE_SSH_MUX");                                // NOLINT(concurrency-mt-unsafe)
    ssh_settings settings;
    ASSERT_TRUE(settings_from_environment("rsh", &settings));
    ASSERT_FALSE(settings.control_dir.empty());
    base = settings.control_dir + "/plink-" + control_socket_name("plink", HOST);
  }
  void TearDown() override {
    for (int fd : open_fds)
      close(fd);
    the_system = nullptr;
    fs::remove_all(folder);
    for (const auto& [name, value] : saved) {
      if (value == std::string(1, '\0'))
        unsetenv(name);  // NOLINT(concurrency-mt-unsafe)
      else
        setenv(name, value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    }
  }

  // A command that holds the name's use file from FROM to UNTIL, seconds after now.
  void command_runs(double from, double until) {
    const int fd = open_lock_file(base + ".use");
    open_fds.push_back(fd);
    const double start = system.now;
    system.at(start + from, [fd] { lock_shared(fd); });
    system.at(start + until, [fd] { unlock_file(fd); });
  }

  struct held {
    int status;
    double ended;         // seconds after the start when plink was told to end; -1: never
    std::string up_seen;  // BASE.up once it logged in
  };
  held hold() {
    const double start = system.now;
    std::string up_seen;
    // Looked at once the login is done and the first wait begins.
    system.at(start, [&] { up_seen = slurp(base + ".up"); });
    testing::internal::CaptureStderr();
    const int status = run_upstream(HOST);
    testing::internal::GetCapturedStderr();
    const double told = system.told_to_end_at;
    return {status, told < 0 ? -1 : told - start, up_seen};
  }
};

TEST_F(PlinkHolder, LingersForItsTimeOnceNoCommandUsesIt) {
  system.plink_says = "Looking up host\nAccess granted\n";
  const held h = hold();
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.up_seen, std::to_string(system.own_pid) + "\n");
  EXPECT_GE(h.ended, UPSTREAM_LINGER_SECONDS);
  EXPECT_LT(h.ended, UPSTREAM_LINGER_SECONDS + 0.5);
  EXPECT_FALSE(fs::exists(base + ".up"));
}

TEST_F(PlinkHolder, ACommandThatComesWhileItLingersStartsItsTimeAgain) {
  system.plink_says = "Access granted\n";
  // The second comes 6 s into the linger that the first began.
  command_runs(4, 6);
  command_runs(12, 13);
  const held h = hold();
  EXPECT_EQ(h.status, 0);
  EXPECT_GE(h.ended, 13 + UPSTREAM_LINGER_SECONDS);
  EXPECT_LT(h.ended, 13 + UPSTREAM_LINGER_SECONDS + 0.5);
}

TEST_F(PlinkHolder, ItEndsWithItsPlink) {
  system.plink_says = "Access granted\n";
  system.plink_ends_at = system.now + 3;
  command_runs(0, 100);
  const held h = hold();
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.ended, -1);
  EXPECT_FALSE(fs::exists(base + ".up"));
}

TEST_F(PlinkHolder, ALoginThatFailsLeavesItsReasonForTheWaitingCommands) {
  system.plink_says = "Looking up host\nFATAL ERROR: Network error: Connection refused\n";
  system.plink_ends_after_saying = true;
  const held h = hold();
  EXPECT_EQ(h.status, 1);
  EXPECT_EQ(slurp(base + ".failed"), system.plink_says);
  EXPECT_FALSE(fs::exists(base + ".up"));
}

TEST_F(PlinkHolder, ALoginThatTakesTooLongIsGivenUp) {
  const held h = hold();
  EXPECT_EQ(h.status, 1);
  EXPECT_NE(slurp(base + ".failed").find("FATAL ERROR: Connection timed out"), std::string::npos);
  EXPECT_GE(h.ended, 0);
}

}  // namespace
