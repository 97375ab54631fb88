// End-to-end test support: see world.h.
#include "support/world.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A binary that never ends would hang the whole suite (and leave its children
// behind): past this the run's process group is killed and the run fails.
constexpr int kRunLimitSeconds = 60;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spill(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The caller's environment with the simulated utilities first on PATH and the
// world's root named for them.
std::vector<std::string> child_environment(const std::string& root) {
  const std::string fakes = std::string(TASKVANE_TEST_SOURCE_DIR) + "/fakehosts";
  std::vector<std::string> env;
  bool have_path = false;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    if (entry.rfind("TASKVANE_TEST_WORLD=", 0) == 0) continue;
    if (entry.rfind("PATH=", 0) == 0) {
      entry = "PATH=" + fakes + ":" + entry.substr(5);
      have_path = true;
    }
    env.push_back(entry);
  }
  if (!have_path) env.push_back("PATH=" + fakes + ":/usr/bin:/bin");
  env.push_back("TASKVANE_TEST_WORLD=" + root);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Waits for pid; kills its process group when it outlives the limit.
int wait_bounded(pid_t pid, bool* killed) {
  const timespec pause{0, 2 * 1000 * 1000};
  const time_t deadline = time(nullptr) + kRunLimitSeconds;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return -1;
    if (time(nullptr) > deadline && !*killed) {
      kill(-pid, SIGKILL);
      *killed = true;
    }
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

World::World() {
  char pattern[] = "/tmp/taskvane-e2e-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  root = made;
  work = root + "/work";
  fs::create_directories(work);
  fs::create_directories(root + "/hosts");
  spill(root + "/calls.log", "");
}

World::~World() {
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

void World::write_file(const std::string& name, const std::string& bytes) {
  spill(work + "/" + name, bytes);
}

std::string World::read_file(const std::string& name) const { return slurp(work + "/" + name); }

bool World::file_exists(const std::string& name) const {
  return fs::exists(fs::symlink_status(work + "/" + name));
}

void World::install_fixture(const std::string& name, const std::string& as) {
  const std::string from = std::string(TASKVANE_TEST_SOURCE_DIR) + "/fixtures/" + name;
  const std::string to = work + "/" + as;
  spill(to, slurp(from));
  chmod(to.c_str(), 0755);
}

void World::add_host(const std::string& host) {
  fs::create_directories(root + "/hosts/" + host + "/temp");
}

void World::refuse_copies(const std::string& host) {
  add_host(host);
  spill(root + "/hosts/" + host + "/refuse", "");
}

std::string World::host_file(const std::string& host, const std::string& name_in_temp) const {
  return slurp(root + "/hosts/" + host + "/temp/" + name_in_temp);
}

bool World::host_file_exists(const std::string& host, const std::string& name_in_temp) const {
  return fs::exists(root + "/hosts/" + host + "/temp/" + name_in_temp);
}

void World::write_host_file(const std::string& host, const std::string& name_in_temp,
                            const std::string& bytes) {
  spill(root + "/hosts/" + host + "/temp/" + name_in_temp, bytes);
}

std::vector<std::string> World::calls() const {
  std::vector<std::string> lines;
  std::istringstream in(slurp(root + "/calls.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Outcome World::run(const std::vector<std::string>& args, bool merge_stderr) const {
  const std::string out_path = root + "/stdout";
  const std::string err_path = root + "/stderr";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (merge_stderr) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // Its own process group, so that a run past the limit can be ended with
  // everything it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<std::string> argv_text{TASKVANE_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = child_environment(root);
  std::vector<char*> argv = pointers(argv_text);
  std::vector<char*> envp = pointers(env_text);

  Outcome outcome;
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, TASKVANE_BINARY, &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    outcome.err = std::string("posix_spawn failed: ") + std::strerror(rc);
    return outcome;
  }
  bool killed = false;
  const int status = wait_bounded(pid, &killed);
  if (status >= 0 && WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
  outcome.out = slurp(out_path);
  if (!merge_stderr) outcome.err = slurp(err_path);
  if (killed) outcome.err += "\n[taskvane killed: still running after the time limit]\n";
  return outcome;
}

std::string help_screen() {
  return crlf(
      "=================================================================\n"
      "= Taskvane                                                      =\n"
      "=================================================================\n"
      "= Usage is 'taskvane command options'. \t\t\t  =\n"
      "=       \t\t\t\t\t\t\t  =\n"
      "= Commands and options are:                                     =\n"
      "= HELP -- this screen                                           =\n"
      "= TRANSFER file_name host_name -- transfers file file_name to   =\n"
      "=         host host_name                                        =\n"
      "= RUN -- to run the programs in joblist.txt on machines in     =\n"
      "=         hostlist.txt                                          =\n"
      "=                                                               =\n"
      "= Example: taskvane RUN will run the jobs in the joblist.txt    =\n"
      "=          on the machines in hostlist.txt and provide the      =\n"
      "=          status information in status.txt                     =\n"
      "=                                                               =\n"
      "= See readme.txt for further usage instructions and help. The   =\n"
      "= readme.txt describes the format of the required joblist.txt   =\n"
      "= and hostlist.txt files.                                       =\n"
      "=================================================================\n");
}

std::string fixture_output(const std::string& fixture, const std::string& input) {
  std::string out = input;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out + fixture + ": done\n";
}

std::string crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace e2e
