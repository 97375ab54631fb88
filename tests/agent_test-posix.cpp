// taskvane-agent as built, over pipes, as a holder would drive it: commands
// with their input, output and ends, files both ways, groups ended, the input
// closed under a command, frames refused, and the lease between two masters.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/protocol.h"
#include "support/file_bytes.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// True while PID is a process that has not ended (a zombie has).
bool process_runs(const std::string& pid) {
  const std::string stat = file_bytes::slurp("/proc/" + pid + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z' &&
         stat[paren + 2] != 'X';
}

bool gone_within(const std::string& pid, double seconds) {
  const double until = seconds_now() + seconds;
  while (process_runs(pid)) {
    if (seconds_now() > until)
      return false;
    usleep(20000);
  }
  return true;
}

struct agent_run {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
  frame_reader reader;
  bool ended = false;
};

master_identity master_named(const std::string& machine) {
  return {machine, "boot-1", "1234", "5678", "2027-01-04 18:00:00"};
}

class Agent : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = scratch::make_folder("taskvane-agent-test-");
    ASSERT_FALSE(folder_.empty());
    fs::create_directory(folder_ + "/leases");
    fs::permissions(folder_ + "/leases", fs::perms::owner_all);
  }
  void TearDown() override {
    for (agent_run& agent : agents_) {
      if (agent.to >= 0)
        close(agent.to);
      if (agent.from >= 0)
        close(agent.from);
      if (!agent.ended) {
        kill(agent.pid, SIGKILL);
        int status;
        waitpid(agent.pid, &status, 0);
      }
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  agent_run* start() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string home = "HOME=" + folder_, leases = "TASKVANE_AGENT_LEASES=" + folder_ + "/leases";
    std::string path = "PATH=/usr/bin:/bin";
    char* env[] = {home.data(), leases.data(), path.data(), nullptr};
    char program[] = TASKVANE_AGENT;
    char* argv[] = {program, nullptr};
    agent_run agent;
    const int rc = posix_spawn(&agent.pid, program, &actions, nullptr, argv, env);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (rc != 0)
      return nullptr;
    agent.to = in[1];
    agent.from = out[0];
    agents_.push_back(agent);
    return &agents_.back();
  }

  static void send(agent_run* agent, frame_kind kind, uint32_t id, const std::string& body) {
    send_bytes(agent, encode_frame(kind, id, body));
  }
  static void send_bytes(agent_run* agent, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(agent->to, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }

  // The next frame other than a heartbeat (with HEARTBEATS, a heartbeat too);
  // false at the end of the stream or after 20 s.
  static bool next(agent_run* agent, frame* got, bool heartbeats = false) {
    const double until = seconds_now() + 20;
    for (;;) {
      uint32_t too_long = 0;
      const decode_status status = next_frame(&agent->reader, got, &too_long);
      if (status == decode_status::FRAME && got->kind == uint8_t(frame_kind::HEARTBEAT) &&
          !heartbeats)
        continue;
      if (status == decode_status::FRAME)
        return true;
      if (status == decode_status::TOO_LONG)
        return false;
      pollfd p{agent->from, POLLIN, 0};
      const int left = static_cast<int>((until - seconds_now()) * 1000);
      if (left <= 0 || poll(&p, 1, left) <= 0)
        return false;
      char buffer[65536];
      const ssize_t n = read(agent->from, buffer, sizeof buffer);
      if (n <= 0)
        return false;
      feed_frames(&agent->reader, buffer, static_cast<size_t>(n));
    }
  }

  // The agent's exit status after its end, or -1 when it runs on after SECONDS.
  static int exit_status(agent_run* agent, double seconds) {
    const double until = seconds_now() + seconds;
    for (;;) {
      int status;
      if (waitpid(agent->pid, &status, WNOHANG) == agent->pid) {
        agent->ended = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (seconds_now() > until)
        return -1;
      usleep(20000);
    }
  }

  void hello(agent_run* agent, const master_identity& master = master_named("master-a"),
             uint32_t heartbeat_ms = 0, uint32_t silence_ms = 0) {
    hello_body mine;
    mine.master = master;
    mine.heartbeat_ms = heartbeat_ms;
    mine.silence_ms = silence_ms;
    send(agent, frame_kind::HELLO, 0, encode_hello(mine));
    frame got;
    ASSERT_TRUE(next(agent, &got));
    ASSERT_EQ(got.kind, uint8_t(frame_kind::HELLO));
    hello_body theirs;
    ASSERT_TRUE(decode_hello(got.body, &theirs));
    EXPECT_EQ(theirs.version, PROTOCOL_VERSION);
    EXPECT_EQ(theirs.master.pid, std::to_string(agent->pid));
    EXPECT_EQ(theirs.master.boot.size(), 36u) << theirs.master.boot;
  }

  static error_body expect_error(agent_run* agent, uint32_t id, agent_error code) {
    frame got;
    error_body error;
    EXPECT_TRUE(next(agent, &got));
    EXPECT_EQ(got.kind, uint8_t(frame_kind::ERROR));
    EXPECT_EQ(got.id, id);
    EXPECT_TRUE(decode_error(got.body, &error));
    EXPECT_EQ(error.code, uint32_t(code)) << error.text;
    return error;
  }

  // What a command gave until its end, frame by frame, by id.
  struct command_end {
    std::string out, err;
    bool ended = false;
    exit_body end;
  };
  static void read_until_ends(agent_run* agent, std::vector<command_end*> commands) {
    size_t left = commands.size();
    while (left > 0) {
      frame got;
      ASSERT_TRUE(next(agent, &got)) << left << " commands did not end";
      ASSERT_GE(got.id, 1u);
      ASSERT_LE(got.id, commands.size());
      command_end* c = commands[got.id - 1];
      if (got.kind == uint8_t(frame_kind::OUTPUT)) {
        c->out += got.body;
      } else if (got.kind == uint8_t(frame_kind::ERROR_OUTPUT)) {
        c->err += got.body;
      } else {
        ASSERT_EQ(got.kind, uint8_t(frame_kind::EXIT));
        ASSERT_TRUE(decode_exit(got.body, &c->end));
        c->ended = true;
        --left;
      }
    }
  }

  static void send_input(agent_run* agent, uint32_t id, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += DATA_CHUNK)
      send(agent, frame_kind::INPUT, id, bytes.substr(at, DATA_CHUNK));
    send(agent, frame_kind::INPUT_END, id, "");
  }

  // A command that starts a long program in its group and says its pid.
  static std::string start_sleeper(agent_run* agent, uint32_t id, const std::string& before) {
    send(agent, frame_kind::RUN, id, encode_words({before + "sleep 300 & echo $!; wait"}));
    send(agent, frame_kind::INPUT_END, id, "");
    frame got;
    std::string pid;
    while (pid.find('\n') == std::string::npos) {
      EXPECT_TRUE(next(agent, &got));
      EXPECT_EQ(got.kind, uint8_t(frame_kind::OUTPUT));
      if (got.kind != uint8_t(frame_kind::OUTPUT))
        return "";
      pid += got.body;
    }
    pid.pop_back();
    EXPECT_TRUE(process_runs(pid)) << pid;
    return pid;
  }

  std::string folder_;
  std::deque<agent_run> agents_;  // a deque: what start() gave stays where it is
};

TEST_F(Agent, CommandsOverlapWithTheirInputOutputAndEnds) {
  agent_run* agent = start();
  ASSERT_NE(agent, nullptr);
  hello(agent);
  const std::string in = file_bytes::all_bytes(1);
  const std::string err = file_bytes::all_bytes(2);
  file_bytes::spill(folder_ + "/err.bin", err);
  // Three at once: the first reads its input back out, each ends its own way.
  send(agent, frame_kind::RUN, 1, encode_words({"cat;", "exit", "7"}));
  send(agent, frame_kind::RUN, 2, encode_words({"cat err.bin >&2; kill -9 $$"}));
  send(agent, frame_kind::RUN, 3, encode_words({"printf", "'%s|'", "a", "'b c'"}));
  send(agent, frame_kind::INPUT_END, 2, "");
  send(agent, frame_kind::INPUT_END, 3, "");
  send_input(agent, 1, in);
  command_end first, second, third;
  read_until_ends(agent, {&first, &second, &third});
  EXPECT_TRUE(first.out == in) << first.out.size() << " bytes of " << in.size();
  EXPECT_EQ(first.err, "");
  EXPECT_FALSE(first.end.signaled);
  EXPECT_EQ(first.end.value, 7u);
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(second.err == err) << second.err.size() << " bytes of " << err.size();
  EXPECT_TRUE(second.end.signaled);
  EXPECT_EQ(second.end.value, 9u);
  EXPECT_EQ(third.out, "a|b c|");
  EXPECT_EQ(third.end.value, 0u);
  // An id is free again once its command has ended.
  send(agent, frame_kind::RUN, 1, encode_words({"exit 3"}));
  send(agent, frame_kind::INPUT_END, 1, "");
  command_end again;
  read_until_ends(agent, {&again});
  EXPECT_EQ(again.end.value, 3u);
}

TEST_F(Agent, FilesWrittenWholeAndReadBack) {
  agent_run* agent = start();
  ASSERT_NE(agent, nullptr);
  hello(agent);
  fs::create_directory(folder_ + "/sub");
  file_bytes::spill(folder_ + "/sub/f", "old");
  const std::string bytes = file_bytes::all_bytes(3);
  send(agent, frame_kind::WRITE, 5, encode_write({0640, bytes.size(), "sub/f"}));
  send_input(agent, 5, bytes);
  frame got;
  ASSERT_TRUE(next(agent, &got));
  ASSERT_EQ(got.kind, uint8_t(frame_kind::DONE)) << got.body;
  EXPECT_EQ(got.id, 5u);
  EXPECT_TRUE(file_bytes::slurp(folder_ + "/sub/f") == bytes);
  struct stat info;
  ASSERT_EQ(stat((folder_ + "/sub/f").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  send(agent, frame_kind::READ, 6, encode_path(folder_ + "/sub/f"));
  ASSERT_TRUE(next(agent, &got));
  ASSERT_EQ(got.kind, uint8_t(frame_kind::SIZE));
  uint64_t size = 0;
  ASSERT_TRUE(decode_size(got.body, &size));
  EXPECT_EQ(size, bytes.size());
  std::string back;
  while (next(agent, &got) && got.kind == uint8_t(frame_kind::OUTPUT))
    back += got.body;
  EXPECT_EQ(got.kind, uint8_t(frame_kind::DONE));
  EXPECT_TRUE(back == bytes) << back.size() << " bytes of " << bytes.size();

  // A count short or over the size leaves the file as it was and no other file.
  send(agent, frame_kind::WRITE, 7, encode_write({0644, 10, "sub/f"}));
  send_input(agent, 7, "short");
  expect_error(agent, 7, agent_error::COUNT_MISMATCH);
  send(agent, frame_kind::WRITE, 8, encode_write({0644, 2, "sub/f"}));
  send_input(agent, 8, "long");
  expect_error(agent, 8, agent_error::COUNT_MISMATCH);
  EXPECT_TRUE(file_bytes::slurp(folder_ + "/sub/f") == bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ + "/sub"), fs::directory_iterator()), 1);

  // An empty file, both ways.
  send(agent, frame_kind::WRITE, 11, encode_write({0600, 0, "empty"}));
  send(agent, frame_kind::INPUT_END, 11, "");
  ASSERT_TRUE(next(agent, &got));
  EXPECT_EQ(got.kind, uint8_t(frame_kind::DONE));
  EXPECT_TRUE(fs::is_regular_file(folder_ + "/empty"));
  EXPECT_EQ(fs::file_size(folder_ + "/empty"), 0u);
  send(agent, frame_kind::READ, 12, encode_path("empty"));
  ASSERT_TRUE(next(agent, &got));
  ASSERT_EQ(got.kind, uint8_t(frame_kind::SIZE));
  ASSERT_TRUE(decode_size(got.body, &size));
  EXPECT_EQ(size, 0u);
  ASSERT_TRUE(next(agent, &got));
  EXPECT_EQ(got.kind, uint8_t(frame_kind::DONE));

  send(agent, frame_kind::READ, 9, encode_path("sub"));
  expect_error(agent, 9, agent_error::CANNOT_READ);
  send(agent, frame_kind::WRITE, 10, encode_write({0644, 1, "none/f"}));
  send_input(agent, 10, "x");
  expect_error(agent, 10, agent_error::CANNOT_WRITE);
}

TEST_F(Agent, EndingAGroupEndsEveryProgramOfIt) {
  agent_run* agent = start();
  ASSERT_NE(agent, nullptr);
  hello(agent);
  // One program takes SIGTERM, the other shrugs it off until SIGKILL.
  const std::string pid = start_sleeper(agent, 1, "");
  const std::string stubborn = start_sleeper(agent, 2, "trap '' TERM; ");
  send(agent, frame_kind::END, 1, "");
  send(agent, frame_kind::END, 2, "");
  command_end first, second;
  read_until_ends(agent, {&first, &second});
  EXPECT_TRUE(first.end.signaled);
  EXPECT_EQ(first.end.value, uint32_t(SIGTERM));
  EXPECT_TRUE(second.end.signaled);
  EXPECT_EQ(second.end.value, uint32_t(SIGKILL));
  EXPECT_TRUE(gone_within(pid, 10));
  EXPECT_TRUE(gone_within(stubborn, 10));
  send(agent, frame_kind::END, 3, "");
  expect_error(agent, 3, agent_error::UNKNOWN_ID);
}

TEST_F(Agent, TheInputClosedEndsItsGroupsAndTheAgent) {
  agent_run* agent = start();
  ASSERT_NE(agent, nullptr);
  hello(agent);
  const std::string pid = start_sleeper(agent, 1, "trap '' TERM; ");
  close(agent->to);
  agent->to = -1;
  EXPECT_EQ(exit_status(agent, 15), 0);
  EXPECT_TRUE(gone_within(pid, 10));
}

TEST_F(Agent, HeartbeatsAndAMasterFallenSilent) {
  agent_run* agent = start();
  ASSERT_NE(agent, nullptr);
  hello(agent, master_named("master-a"), 50, 1000);
  const std::string pid = start_sleeper(agent, 1, "");
  frame got;
  ASSERT_TRUE(next(agent, &got, true));
  EXPECT_EQ(got.kind, uint8_t(frame_kind::HEARTBEAT));
  EXPECT_EQ(got.id, 0u);
  EXPECT_EQ(got.body, "");
  // Nothing more from the master, its input still open: the agent takes it for
  // gone, ends the command's group, and exits.
  EXPECT_EQ(exit_status(agent, 15), 0);
  EXPECT_TRUE(gone_within(pid, 10));
}

TEST_F(Agent, FramesItRefuses) {
  agent_run* agent = start();
  ASSERT_NE(agent, nullptr);
  hello(agent);
  // An unknown kind, a request of an id in use and a body that is not its
  // kind's are answered, and the agent goes on.
  // Input for no request (late, after its command ended) is dropped unanswered.
  send(agent, frame_kind::INPUT, 77, "late");
  send(agent, frame_kind::INPUT_END, 77, "");
  send(agent, frame_kind(99), 4, "x");
  expect_error(agent, 4, agent_error::UNKNOWN_KIND);
  start_sleeper(agent, 1, "");
  send(agent, frame_kind::RUN, 1, encode_words({"true"}));
  expect_error(agent, 1, agent_error::ID_IN_USE);
  send(agent, frame_kind::RUN, 2, "\xff");
  expect_error(agent, 2, agent_error::BAD_REQUEST);
  send(agent, frame_kind::RUN, 0, encode_words({"true"}));
  expect_error(agent, 0, agent_error::BAD_REQUEST);
  // A frame over the limit ends the channel, and its command with it.
  send_bytes(agent, std::string("\x00\x10\x00\x01\x04\x00\x00\x00\x01", 9));
  const error_body error = expect_error(agent, 0, agent_error::TOO_LONG);
  EXPECT_NE(error.text.find("1048577"), std::string::npos) << error.text;
  frame got;
  EXPECT_TRUE(next(agent, &got));
  EXPECT_EQ(got.kind, uint8_t(frame_kind::EXIT));
  EXPECT_EQ(exit_status(agent, 15), 2);
}

TEST_F(Agent, AHelloItDoesNotSpeakEndsIt) {
  struct hello_case {
    std::string body;
    agent_error code;
  };
  hello_body other;
  other.version = PROTOCOL_VERSION + 1;
  const hello_case cases[] = {
      {encode_hello(other), agent_error::BAD_VERSION},
      {"Welcome to the host", agent_error::NOT_HELLO},
  };
  for (const hello_case& c : cases) {
    agent_run* agent = start();
    ASSERT_NE(agent, nullptr);
    send(agent, frame_kind::HELLO, 0, c.body);
    const error_body error = expect_error(agent, 0, c.code);
    if (c.code == agent_error::BAD_VERSION) {
      EXPECT_EQ(error.text, "taskvane-agent speaks version 1 of the protocol, not 2");
    }
    EXPECT_EQ(exit_status(agent, 15), 2);
  }
  agent_run* agent = start();
  ASSERT_NE(agent, nullptr);
  send(agent, frame_kind::RUN, 1, encode_words({"true"}));
  expect_error(agent, 0, agent_error::NOT_HELLO);
}

TEST_F(Agent, OneMastersAgentsAtATime) {
  agent_run* first = start();
  ASSERT_NE(first, nullptr);
  hello(first, master_named("master-a"));
  const std::string pid = start_sleeper(first, 1, "");
  // The same master's second agent, by another name of the host, shares it.
  agent_run* same = start();
  ASSERT_NE(same, nullptr);
  hello(same, master_named("master-a"));

  agent_run* second = start();
  ASSERT_NE(second, nullptr);
  hello_body mine;
  mine.master = master_named("master-b");
  send(second, frame_kind::HELLO, 0, encode_hello(mine));
  const error_body error = expect_error(second, 0, agent_error::IN_USE);
  EXPECT_EQ(error.text,
            "in use by another taskvane run (master-a pid 1234 since 2027-01-04 18:00:00)");
  EXPECT_TRUE(same_master(error.holder, master_named("master-a")));
  EXPECT_TRUE(process_runs(pid));
  // Told that master is gone, it ends the agent that holds the lease, and with
  // it its groups, and takes the lease.
  send(second, frame_kind::TAKE_OVER, 0, encode_identity(error.holder));
  frame got;
  ASSERT_TRUE(next(second, &got));
  EXPECT_EQ(got.kind, uint8_t(frame_kind::HELLO));
  EXPECT_EQ(exit_status(first, 15), 0);
  EXPECT_TRUE(gone_within(pid, 10));
  send(second, frame_kind::RUN, 1, encode_words({"exit 4"}));
  send(second, frame_kind::INPUT_END, 1, "");
  command_end end;
  read_until_ends(second, {&end});
  EXPECT_EQ(end.end.value, 4u);
}

TEST_F(Agent, ALeaseFolderNotTheUsersOwnIsRefused) {
  fs::permissions(folder_ + "/leases",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  agent_run* agent = start();
  ASSERT_NE(agent, nullptr);
  hello_body mine;
  send(agent, frame_kind::HELLO, 0, encode_hello(mine));
  const error_body error = expect_error(agent, 0, agent_error::CANNOT_LEASE);
  EXPECT_NE(error.text.find("is not the user's own"), std::string::npos) << error.text;
  EXPECT_EQ(exit_status(agent, 15), 2);
}

}  // namespace
