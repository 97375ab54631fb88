// End-to-end test support on POSIX: the binary started with posix_spawn, the
// simulated hosts as sh scripts (tests/fakehosts), the fixtures as sh scripts.
#include "support/file_bytes.h"
#include "support/world.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Starts the binary under test as a child process and collects what it did, along with the POSIX
// calls tests need for signals, FIFOs and devices. test_world::start prepares file actions,
// arguments and environment, spawns the child in a process group of its own and hands back its pid
// and any terminal. finish waits for that child, through wait_bounded or, with a terminal, in its
// own reading loop, and then gathers the output. Since finish reaps the child and closes the
// terminal, it can be called once for each start.
extern char** environ;

namespace e2e {
namespace {

using file_bytes::slurp;

namespace fs = std::filesystem;

// A binary that never ends would hang the whole suite (and leave its children
// behind): past this the run's process group is killed and the run fails.
constexpr int RUN_LIMIT_SECONDS = 60;

std::string path_with(const std::string& first, const std::string& rest) {
  return "PATH=" + first + ":" + rest;
}

// The caller's environment with the simulated utilities first on PATH and the
// world's root named for them, without the caller's Slurm allocation.
std::vector<std::string> child_environment(const std::string& root) {
  const std::string fakes = std::string(TASKVANE_TEST_SOURCE_DIR) + "/fakehosts";
  std::vector<std::string> env;
  bool have_path = false;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // A test that runs inside an allocation gives the binary none of it: the
    // tests of --slurm set the allocation they need.
    if (entry.rfind("TASKVANE_TEST_WORLD=", 0) == 0 || entry.rfind("SLURM_", 0) == 0)
      continue;
    if (entry.rfind("PATH=", 0) == 0) {
      entry = path_with(fakes, entry.substr(5));
      have_path = true;
    }
    env.push_back(entry);
  }
  if (!have_path)
    env.push_back("PATH=" + fakes + ":/usr/bin:/bin");
  env.push_back("TASKVANE_TEST_WORLD=" + root);
  return env;
}

// The char* array that posix_spawn takes, ended by a null pointer. The entries point into texts,
// so texts must outlive the result and must not be changed or grown after this call.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts)
    out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Waits for pid; kills its process group when it outlives the limit.
int wait_bounded(pid_t pid, bool* killed) {
  const timespec pause{0, 2L * 1000 * 1000};
  // The clock counts whole seconds and the test below is strict, so the kill comes between 60 and
  // 61 seconds into the wait: from 100.9 the deadline is 160, first exceeded at 161.
  const time_t deadline = time(nullptr) + RUN_LIMIT_SECONDS;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid)
      return status;
    if (r < 0)
      return -1;
    if (time(nullptr) > deadline && !*killed) {
      // A negative pid addresses the whole group, whose number start made equal to the child's
      // pid. The loop then goes on until waitpid has reaped the child, and killed keeps the signal
      // from being sent again.
      kill(-pid, SIGKILL);
      *killed = true;
    }
    nanosleep(&pause, nullptr);
  }
}

// A raw terminal of `columns`: returns its master side (-1 when none could be had)
// and puts the side for the binary in *side.
int open_terminal(int columns, int* side) {
  *side = -1;
  const int outer = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (outer >= 0 && grantpt(outer) == 0 && unlockpt(outer) == 0) {
    char name[128];
    if (ptsname_r(outer, name, sizeof name) == 0)
      *side = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (*side >= 0 && tcgetattr(*side, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(*side, TCSANOW, &raw);
    }
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    if (*side >= 0)
      ioctl(*side, TIOCSWINSZ, &size);
  }
  return outer;
}

// Appends what the terminal's master side has to *read; false when nothing was there.
bool read_terminal(int outer, std::string* read) {
  if (outer < 0)
    return false;
  char chunk[4096];
  bool any = false;
  ssize_t n;
  while ((n = ::read(outer, chunk, sizeof chunk)) > 0) {
    read->append(chunk, static_cast<size_t>(n));
    any = true;
  }
  return any;
}

}  // namespace

const bool ON_WINDOWS = false;

std::string fixture_program(const std::string& name) {
  return std::string(TASKVANE_TEST_SOURCE_DIR) + "/fixtures/" + name;
}

bool make_fifo(const std::string& path) {
  return mkfifo(path.c_str(), 0644) == 0;
}

void send_terminate(const started_binary& started) {
  kill(started.pid, SIGTERM);
}

void send_signal(const started_binary& started, int signal) {
  kill(started.pid, signal);
}

void kill_outright(int pid) {
  kill(pid, SIGKILL);
}

bool make_full_device(const std::string& path) {
  // Device 1, 7 is /dev/full on Linux, where writes fail with ENOSPC. Making a device node takes
  // privileges, so an ordinary user gets false.
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
}

bool process_gone(int pid) {
  // Polls up to 500 times, 10 ms apart, so about five seconds before giving up with false. A
  // zombie, state Z, counts as gone: it has ended and only waits to be reaped.
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    if (!(stat >> pid_text >> name >> state) || state == "Z")
      return true;
    usleep(10 * 1000);
  }
  return false;
}

started_binary test_world::start(const std::vector<std::string>& args,
                                 const start_options& options) const {
  started_binary started;
  started.options = options;
  const std::string number = ++starts == 1 ? "" : std::to_string(starts);
  started.out_file = root + "/stdout" + number;
  started.err_file = root + "/stderr" + number;
  const std::string& out_path = started.out_file;
  const std::string& err_path = started.err_file;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipe_ends[2] = {-1, -1};
  int pty_side = -1;
  using console_kind = start_options::console_kind;
  switch (options.console) {
    case console_kind::FILE:
      posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
      break;
    case console_kind::CLOSED_PIPE:
      if (pipe2(pipe_ends, O_CLOEXEC) == 0) {
        close(pipe_ends[0]);  // nobody will ever read
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
      }
      break;
    case console_kind::CLOSED:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
    case console_kind::FULL:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
    case console_kind::PTY:
      started.pty = open_terminal(options.pty_columns, &pty_side);
      if (pty_side >= 0)
        posix_spawn_file_actions_adddup2(&actions, pty_side, 1);
      break;
  }
  int err_side = -1;
  // Merging needs a console file to merge into.
  if (options.merge_stderr &&
      (options.console == console_kind::FILE || options.console == console_kind::PTY)) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else if (options.stderr_pty) {
    started.err_pty = open_terminal(options.pty_columns, &err_side);
    if (err_side >= 0)
      posix_spawn_file_actions_adddup2(&actions, err_side, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  // Its own process group, so that a run past the limit can be ended with
  // everything it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  const std::string binary = options.binary.empty() ? TASKVANE_BINARY : options.binary;
  std::vector<std::string> argv_text;
  if (!options.limits.empty()) {
    // The limits apply to the shell, which then becomes the binary.
    argv_text = {"/bin/sh", "-c", options.limits + " && exec \"$0\" \"$@\"", binary};
  } else {
    argv_text = {binary};
  }
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = child_environment(root);
  if (options.utilities_on_path.size() < 2) {
    const fs::path bin = root + "/some-bin";
    fs::create_directories(bin);
    const fs::path fakes = fs::path(TASKVANE_TEST_SOURCE_DIR) / "fakehosts";
    for (const std::string& utility : options.utilities_on_path)
      fs::create_symlink(fakes / utility, bin / utility);
    for (std::string& entry : env_text) {
      if (entry.rfind("PATH=", 0) == 0)
        entry = "PATH=" + bin.string();
    }
  }
  if (!options.path_first.empty()) {
    for (std::string& entry : env_text) {
      if (entry.rfind("PATH=", 0) == 0)
        entry = path_with(options.path_first, entry.substr(5));
    }
  }
  env_text.insert(env_text.end(), options.env.begin(), options.env.end());
  std::vector<char*> argv = pointers(argv_text);
  std::vector<char*> envp = pointers(env_text);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv_text[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (pipe_ends[1] >= 0)
    close(pipe_ends[1]);
  if (pty_side >= 0)
    close(pty_side);
  if (err_side >= 0)
    close(err_side);
  started.pid = rc == 0 ? pid : -1;
  return started;
}

process_result test_world::finish(const started_binary& started) const {
  process_result outcome;
  if (started.pid < 0) {
    outcome.err = "posix_spawn failed";
    return outcome;
  }
  using console_kind = start_options::console_kind;
  // The terminals are read while the binary runs, so that it never blocks on them.
  std::string from_pty, from_err_pty;
  bool killed = false;
  int status;
  if (started.pty >= 0 || started.err_pty >= 0) {
    for (int outer : {started.pty, started.err_pty})
      if (outer >= 0)
        fcntl(outer, F_SETFL, O_NONBLOCK);
    for (;;) {
      const bool read_any = read_terminal(started.pty, &from_pty);
      if (read_terminal(started.err_pty, &from_err_pty) || read_any)
        continue;
      pid_t r = waitpid(started.pid, &status, WNOHANG);
      if (r == started.pid || r < 0)
        break;
      const timespec pause{0, 2L * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    read_terminal(started.pty, &from_pty);
    read_terminal(started.err_pty, &from_err_pty);
    for (int outer : {started.pty, started.err_pty})
      if (outer >= 0)
        close(outer);
  } else {
    status = wait_bounded(started.pid, &killed);
  }
  if (status >= 0 && WIFEXITED(status))
    outcome.exit_status = WEXITSTATUS(status);
  if (status >= 0 && WIFSIGNALED(status))
    outcome.exit_status = 128 + WTERMSIG(status);
  const start_options& options = started.options;
  if (options.console == console_kind::FILE)
    outcome.out = slurp(started.out_file);
  if (options.console == console_kind::PTY)
    outcome.out = from_pty;
  if (started.err_pty >= 0)
    outcome.err = from_err_pty;
  else if (!options.merge_stderr ||
           (options.console != console_kind::FILE && options.console != console_kind::PTY))
    outcome.err = slurp(started.err_file);
  if (killed)
    outcome.err += "\n[taskvane killed: still running after the time limit]\n";
  return outcome;
}

tm local_time_of(time_t t) {
  tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace e2e
