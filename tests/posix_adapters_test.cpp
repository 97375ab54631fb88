// rcp and rsh against the double of ssh (fakehosts/posix/fake_ssh.cpp) first on
// PATH: the argument vector they give ssh, the bytes both ways, the replaced
// target, the exit statuses, the HOST: REASON line, and ssh's standard error
// passed on whole however much of it there is. The POSIX twin of
// windows_adapters_test.cpp, whose cases it shares (support/adapter_cases.h).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ssh/remote_shell.h"
#include "ssh/ssh_options.h"
#include "support/adapter_cases.h"
#include "support/fake_ssh_record.h"
#include "support/file_bytes.h"
#include "support/scratch.h"

// Each row of cases() is one run of an adapter in a scratch folder of its own. The test lays out
// the files, environment() leads the adapter to the double through PATH and tells the double how
// to behave through FAKE_SSH_ variables, and run() starts the adapter and waits for it. What is
// then left in the folder (the recorded arguments, both outputs, the local and the host's file) is
// compared with the row. The second test uses the same helpers with a PATH that holds no ssh.
extern char** environ;

namespace {

using fake_ssh_record::temporary_files;
using fake_ssh_record::words;
using file_bytes::all_bytes;
using file_bytes::slurp;
using file_bytes::spill;

namespace fs = std::filesystem;

using adapter_cases::adapter_case;
using adapter_cases::BYTES;
using adapter_cases::ENDLESS_LINE;
using adapter_cases::file_after;
using adapter_cases::HOST_BYTES;
using adapter_cases::MANY_LINES;

const adapter_cases::adapter_system POSIX = adapter_cases::adapter_system::POSIX;
const std::string OLD_LOCAL = adapter_cases::old_local(POSIX);

// Builds the whole argument vector in order, since the test compares it word for word: a new ssh
// option in the adapters, or a changed order, has to be repeated here. An empty config leaves out
// -F, and an empty control_dir stands for connection sharing switched off.
std::vector<std::string> expected_argv(const std::string& config, const std::string& control_dir,
                                       const std::string& host, const std::string& command) {
  std::vector<std::string> argv = {"ssh"};
  if (!config.empty())
    argv.insert(argv.end(), {"-F", config});
  // BatchMode makes ssh fail instead of asking for a password, which nobody could type here. Two
  // unanswered probes 3 s apart let ssh give up on a silent host after about 6 s.
  argv.insert(argv.end(), {"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o",
                           "UpdateHostKeys=no", "-o", "ConnectTimeout=5", "-o",
                           "ServerAliveInterval=3", "-o", "ServerAliveCountMax=2"});
  // Without sharing, both options are given outright, so that a configuration file cannot switch
  // it on again.
  if (control_dir.empty())
    argv.insert(argv.end(), {"-o", "ControlMaster=no", "-o", "ControlPath=none"});
  else
    argv.insert(argv.end(),
                {"-o", "ControlMaster=auto", "-o", "ControlPersist=10s", "-o",
                 "ControlPath=" + control_dir + "/" + control_socket_name(config, host)});
  // No terminal and no escape character, so the bytes pass through ssh unchanged. After "--" a
  // host that begins with a dash is not read as an option.
  argv.insert(argv.end(), {"-T", "-e", "none", "--", host, command});
  return argv;
}

// The caller's environment without the adapters' and the double's variables,
// with the double's folder first on PATH, TMPDIR in the test's folder, and EXTRA.
std::vector<std::string> environment(const std::string& tmpdir,
                                     const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  std::string path = std::string("PATH=") + TASKVANE_FAKE_SSH_DIR;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("PATH=", 0) == 0)
      path += ":" + entry.substr(5);
    else if (entry.rfind("TASKVANE_SSH_", 0) != 0 && entry.rfind("FAKE_SSH_", 0) != 0 &&
             entry.rfind("TMPDIR=", 0) != 0 && entry.rfind("TASKVANE_HOME=", 0) != 0)
      env.push_back(entry);
  }
  env.push_back(path);
  env.push_back("TMPDIR=" + tmpdir);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Runs PROGRAM ARGS in DIR with standard input from DIR/stdin and the outputs in
// DIR/stdout and DIR/stderr; its exit status, or -1 when it did not start, or did
// not end within 20 s (it is killed then).
int run(const std::string& program, std::vector<std::string> args, const std::string& dir,
        const std::vector<std::string>& env) {
  // The caller's args[0] is only the short name; the child gets the path of the built program
  // instead. args is a copy, so the row stays as it is.
  args[0] = program;
  // These vectors hold pointers into the strings of args and env_copy, so neither may be changed
  // or destroyed before posix_spawn has returned.
  std::vector<char*> argv, envp;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  for (std::string& e : env_copy)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they were added. The change of folder has to come first, or the
  // three relative names below would be opened in the test's own folder.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "stdin", O_RDONLY, 0);
  // O_TRUNC matters when one folder serves several runs, as in the second test: a shorter message
  // must not keep the tail of an earlier one.
  posix_spawn_file_actions_addopen(&actions, 1, "stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return -1;
  const timespec pause{0, 10L * 1000 * 1000};
  // 2000 rounds of 10 ms make the 20 s. Polling with WNOHANG is what lets a hanging adapter be
  // noticed, as a plain waitpid would hang with it.
  for (int waited = 0; waited < 2000; ++waited) {
    int raw;
    // Death by a signal is reported as the shells do it: SIGKILL, 9, gives 137, so it is not
    // mistaken for a small exit status.
    if (waitpid(pid, &raw, WNOHANG) == pid)
      return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    nanosleep(&pause, nullptr);
  }
  kill(pid, SIGKILL);
  // Collects the killed child, which would otherwise stay behind as a zombie. The failure added
  // next tells this -1 from that of a program that did not start.
  waitpid(pid, nullptr, 0);
  ADD_FAILURE() << "the adapter did not end within 20 s";
  return -1;
}

unsigned mode_of(const std::string& path) {
  struct stat st;
  // The mask drops the file type and keeps the permission bits: 0100640 gives 0640. A missing file
  // gives 0, which matches no mode that the rows ask for.
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PosixAdapters, AgainstAFakeSsh) {
  for (const adapter_case& c : adapter_cases::cases_on(POSIX)) {
    SCOPED_TRACE(c.label);
    const std::string dir = scratch::make_folder("taskvane-adapters-");
    ASSERT_FALSE(dir.empty());
    fs::create_directory(dir + "/sub");
    fs::create_directory(dir + "/tmp");
    spill(dir + "/stdin", BYTES);
    spill(dir + "/source.bin", BYTES);
    chmod((dir + "/source.bin").c_str(), 0751);
    spill(dir + "/host.bin", HOST_BYTES);
    spill(dir + "/many_lines", MANY_LINES);
    spill(dir + "/endless_line", ENDLESS_LINE);
    if (c.local != "sub/outfile") {
      spill(dir + "/" + c.local, OLD_LOCAL);
      chmod((dir + "/" + c.local).c_str(), 0640);
      // A second name for the old file: a replacement leaves it as it was.
      fs::create_hard_link(dir + "/" + c.local, dir + "/old.link");
    }
    // A folder, not empty, where the copy would put its file: no rename makes a
    // file of it, even for root, whom no mode stops.
    if (!c.folder_in_the_way.empty()) {
      fs::create_directories(dir + "/" + c.folder_in_the_way);
      spill(dir + "/" + c.folder_in_the_way + "/kept", OLD_LOCAL);
    }
    std::vector<std::string> extra = {"FAKE_SSH_ARGV=" + dir + "/argv",
                                      "FAKE_SSH_FILE=" + dir + "/host.bin",
                                      "FAKE_SSH_STATUS=" + std::to_string(c.ssh_status),
                                      "FAKE_SSH_STDERR=" + c.ssh_stderr.posix, "FAKE_SSH_MODE=750"};
    if (!c.ssh_stderr_file.empty())
      extra.push_back("FAKE_SSH_STDERR_FILE=" + dir + "/" + c.ssh_stderr_file);
    if (c.slow)
      extra.push_back("FAKE_SSH_SLOW=1");
    if (c.short_download)
      extra.push_back("FAKE_SSH_SHORT=1");
    if (c.long_download)
      extra.push_back("FAKE_SSH_LONG=1");
    const std::string config = c.config ? adapter_cases::config_path(POSIX) : "";
    if (!config.empty())
      extra.push_back("TASKVANE_SSH_CONFIG=" + config);
    if (!c.sharing)
      extra.push_back("TASKVANE_SSH_MUX=no");
    if (c.home)
      extra.push_back("TASKVANE_HOME=" + dir);
    if (!c.home_as_given.empty())
      extra.push_back("TASKVANE_HOME=" + c.home_as_given);
    const std::string program = c.args[0] == "rcp" ? TASKVANE_RCP : TASKVANE_RSH;
    const std::string control_dir =
        c.sharing ? dir + "/tmp/taskvane-ssh-" + std::to_string(getuid()) : "";
    EXPECT_EQ(run(program, c.args, dir, environment(dir + "/tmp", extra)), c.status);
    if (c.host.empty()) {
      EXPECT_FALSE(fs::exists(dir + "/argv")) << "ssh ran";
    } else {
      EXPECT_EQ(words(slurp(dir + "/argv")),
                expected_argv(config, control_dir, c.host, c.command.posix));
    }
    const std::string err = slurp(dir + "/stderr");
    EXPECT_TRUE(err == c.err.posix) << "standard error differs: " << err.size() << " bytes, want "
                                    << c.err.posix.size() << "; it begins: " << err.substr(0, 200);
    EXPECT_TRUE(slurp(dir + "/stdout") == c.out) << "standard output differs";
    EXPECT_TRUE(slurp(dir + "/" + c.local) == adapter_cases::bytes_after(c.local_after, OLD_LOCAL))
        << c.local << " differs";
    if (c.local_mode != 0) {
      EXPECT_EQ(mode_of(dir + "/" + c.local), c.local_mode);
    }
    if (c.local != "sub/outfile") {
      EXPECT_TRUE(slurp(dir + "/old.link") == OLD_LOCAL) << "the old file was written into";
    }
    if (!c.folder_in_the_way.empty()) {
      EXPECT_EQ(slurp(dir + "/" + c.folder_in_the_way + "/kept"), OLD_LOCAL)
          << "the folder in the way changed";
    }
    EXPECT_TRUE(slurp(dir + "/host.bin") == adapter_cases::bytes_after(c.host_after, HOST_BYTES))
        << "the host's file differs";
    EXPECT_EQ(temporary_files(dir), std::vector<std::string>());
    std::error_code error;
    fs::remove_all(dir, error);
  }
}

// An rsh command, an upload and a download each have to end with 127, the shells' status for a
// command not found, and name the adapter in the message.
TEST(PosixAdapters, WithoutSshBothSayItCannotRun) {
  const std::string dir = scratch::make_folder("taskvane-adapters-");
  ASSERT_FALSE(dir.empty());
  spill(dir + "/stdin", "");
  spill(dir + "/source.bin", BYTES);
  // PATH with no ssh at all.
  std::vector<std::string> env;
  // The folder "none" is never created, so the search for ssh finds nothing, whatever the machine
  // has installed.
  for (const std::string& entry : environment(dir, {}))
    env.push_back(entry.rfind("PATH=", 0) == 0 ? "PATH=" + dir + "/none" : entry);
  EXPECT_EQ(run(TASKVANE_RSH, {"rsh", "node1", "true"}, dir, env), 127);
  // Read before the next run, which overwrites the file.
  EXPECT_EQ(slurp(dir + "/stderr"), "rsh: cannot run ssh: No such file or directory\n");
  EXPECT_EQ(run(TASKVANE_RCP, {"rcp", "-b", "source.bin", "node1:/temp/"}, dir, env), 127);
  EXPECT_EQ(slurp(dir + "/stderr"), "rcp: cannot run ssh: No such file or directory\n");
  EXPECT_EQ(run(TASKVANE_RCP, {"rcp", "-b", "node1:/temp/x", "local.bin"}, dir, env), 127);
  EXPECT_EQ(slurp(dir + "/stderr"), "rcp: cannot run ssh: No such file or directory\n");
  // After the failed download in particular, no started copy may remain beside the target.
  EXPECT_EQ(temporary_files(dir), std::vector<std::string>());
  std::error_code error;
  fs::remove_all(dir, error);
}

// A start that sshd closes before the login (MaxStartups) is tried again, up to 3
// times, and only then is the host named; one the host's shell answered is not.
// A bad TASKVANE_SSH_OPENING starts no ssh at all.
TEST(PosixAdapters, AStartDroppedBeforeTheLoginIsTriedAgain) {
  struct retry_case {
    std::string label;
    std::vector<std::string> args;
    std::vector<std::string> env;  // FAKE_SSH_DROPPED and more
    int status;
    int starts;
    std::string err;
    std::string out;
    std::string host_was;  // the host's file afterwards
  };
  const std::vector<std::string> rsh = {"rsh", "node1", "cat"};
  const std::vector<std::string> put = {"rcp", "-b", "source.bin", "node1:/temp/"};
  const std::vector<std::string> get = {"rcp", "-b", "node1:/temp/outfile", "local.bin"};
  const std::string dropped = "rsh: node1: Connection closed\n";
  const std::string after_marker =
      "FAKE_SSH_STDERR=@taskvane-rsh-pid 4242\nConnection closed by 198.18.1.7 port 22\n";
  const retry_case cases[] = {
      {"rsh dropped twice", rsh, {"FAKE_SSH_DROPPED=2"}, 0, 3, "", BYTES, HOST_BYTES},
      {"rsh always dropped", rsh, {"FAKE_SSH_DROPPED=99"}, 255, 4, dropped, "", HOST_BYTES},
      {"rsh dropped without sharing",
       rsh,
       {"FAKE_SSH_DROPPED=3", "TASKVANE_SSH_MUX=no"},
       0,
       4,
       "",
       BYTES,
       HOST_BYTES},
      {"rsh closed after the host's shell answered",
       rsh,
       {"FAKE_SSH_STATUS=255", after_marker},
       255,
       1,
       dropped,
       "",
       HOST_BYTES},
      {"a large upload dropped twice", put, {"FAKE_SSH_DROPPED=2"}, 0, 3, "", "", BYTES},
      {"an upload always dropped",
       put,
       {"FAKE_SSH_DROPPED=99"},
       255,
       4,
       "rcp: node1: Connection closed\n",
       "",
       HOST_BYTES},
      {"a download dropped twice", get, {"FAKE_SSH_DROPPED=2"}, 0, 3, "", "", HOST_BYTES},
      {"a bad TASKVANE_SSH_OPENING",
       rsh,
       {"TASKVANE_SSH_OPENING=0"},
       2,
       0,
       "rsh: TASKVANE_SSH_OPENING must be a whole number from 1 to 256, not \"0\"\n",
       "",
       HOST_BYTES},
      {"rcp's bad TASKVANE_SSH_OPENING",
       put,
       {"TASKVANE_SSH_OPENING=many"},
       2,
       0,
       "rcp: TASKVANE_SSH_OPENING must be a whole number from 1 to 256, not \"many\"\n",
       "",
       HOST_BYTES},
  };
  for (const retry_case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = scratch::make_folder("taskvane-adapters-");
    ASSERT_FALSE(dir.empty());
    fs::create_directory(dir + "/tmp");
    spill(dir + "/stdin", BYTES);
    // Larger than fits inside the command: the upload's bytes go on standard input.
    spill(dir + "/source.bin", BYTES + std::string(70000, 'x'));
    spill(dir + "/host.bin", HOST_BYTES);
    std::vector<std::string> extra = {"FAKE_SSH_ARGV=" + dir + "/argv",
                                      "FAKE_SSH_FILE=" + dir + "/host.bin",
                                      "FAKE_SSH_STARTS=" + dir + "/starts"};
    extra.insert(extra.end(), c.env.begin(), c.env.end());
    const std::string program = c.args[0] == "rcp" ? TASKVANE_RCP : TASKVANE_RSH;
    EXPECT_EQ(run(program, c.args, dir, environment(dir + "/tmp", extra)), c.status);
    const std::string starts = slurp(dir + "/starts");
    EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), c.starts);
    EXPECT_EQ(slurp(dir + "/stderr"), c.err);
    EXPECT_TRUE(slurp(dir + "/stdout") == c.out) << "standard output differs";
    const std::string host_was = c.host_was == BYTES ? BYTES + std::string(70000, 'x') : c.host_was;
    EXPECT_TRUE(slurp(dir + "/host.bin") == host_was) << "the host's file differs";
    if (c.args == get && c.status == 0) {
      EXPECT_TRUE(slurp(dir + "/local.bin") == HOST_BYTES) << "the download differs";
    }
    std::error_code error;
    fs::remove_all(dir, error);
  }
}

// rcp writes a download only into the folder it opened, part by part without
// links: a link that takes the folder's name while the copy runs (the double
// swaps it in before it answers) is not written through, and a copy into a
// folder that is a link already is refused before ssh starts.
TEST(PosixAdapters, ADownloadIsNeverWrittenThroughALinkedFolder) {
  struct swap_case {
    const char* label;
    bool swapped_before;  // the link is there before rcp starts
    int status;
    std::string err;
    int starts;
  };
  const swap_case cases[] = {
      {"link swapped in during the copy", false, 0, "", 1},
      {"link there before the copy", true, 1,
       "rcp: data/local.bin: Too many levels of symbolic links\n", 0},
  };
  for (const swap_case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = scratch::make_folder("taskvane-adapters-");
    ASSERT_FALSE(dir.empty());
    fs::create_directory(dir + "/tmp");
    fs::create_directory(dir + "/data");
    fs::create_directory(dir + "/outside");
    spill(dir + "/stdin", "");
    spill(dir + "/host.bin", HOST_BYTES);
    std::vector<std::string> extra = {"FAKE_SSH_ARGV=" + dir + "/argv",
                                      "FAKE_SSH_FILE=" + dir + "/host.bin",
                                      "FAKE_SSH_STARTS=" + dir + "/starts"};
    if (c.swapped_before) {
      fs::rename(dir + "/data", dir + "/data.moved");
      fs::create_directory_symlink(dir + "/outside", dir + "/data");
    } else {
      extra.insert(extra.end(),
                   {"FAKE_SSH_SWAP=" + dir + "/data", "FAKE_SSH_SWAP_TO=" + dir + "/outside"});
    }
    EXPECT_EQ(run(TASKVANE_RCP, {"rcp", "-b", "node1:/temp/outfile", "data/local.bin"}, dir,
                  environment(dir + "/tmp", extra)),
              c.status);
    EXPECT_EQ(slurp(dir + "/stderr"), c.err);
    const std::string starts = slurp(dir + "/starts");
    EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), c.starts);
    EXPECT_TRUE(fs::is_empty(dir + "/outside"));
    if (c.status == 0) {
      EXPECT_TRUE(slurp(dir + "/data.moved/local.bin") == HOST_BYTES) << "the download differs";
    }
    EXPECT_TRUE(temporary_files(dir + "/data.moved").empty());
    std::error_code error;
    fs::remove_all(dir, error);
  }
}

// What the host's shell gets: every first and last byte, and the sizes about the
// limits of what goes inside the command, through rsh and rcp both, under each
// login shell the host may have. The double runs the command in it.
TEST(PosixAdapters, AnyBytesInsideTheCommandOrOnStandardInput) {
  struct host_shell {
    const char* name;
    std::string path;  // FAKE_SSH_SHELL
  };
  const host_shell shells[] = {
      {"dash", "/bin/dash"}, {"bash", "/bin/bash"}, {"busybox sh", "/bin/busybox sh"}};
  struct input {
    std::string bytes;
    bool carried;  // inside the command, on POSIX
  };
  std::vector<input> inputs;
  // Text: its format is as long as it is. The room is 64 KiB.
  std::string text;
  while (text.size() < 70000)
    text += "-a line of text, 100% of it \\ 'quoted'\n";
  for (size_t size : {4095, 4096, 4097, 16383, 16384, 16385, 65535, 65536, 65537})
    inputs.push_back({text.substr(0, size), size <= 65536});
  // Most binary files fit; a file of NULs has a format twice its size, too long.
  inputs.push_back({all_bytes(0).substr(0, 65536), true});
  inputs.push_back({std::string(65536, '\0'), false});
  inputs.push_back({"", true});

  // A file of one byte has each value first and last; remote_shell_test.cpp runs
  // them, and longer ones, in every shell.
  std::vector<input> every_byte = inputs;
  for (int c = 0; c < 256; ++c)
    every_byte.push_back({std::string(1, static_cast<char>(c)), true});
  for (const host_shell& shell : shells) {
    if (access(shell.path.substr(0, shell.path.find(' ')).c_str(), X_OK) != 0)
      continue;
    SCOPED_TRACE(shell.name);
    const std::string dir = scratch::make_folder("taskvane-adapters-");
    ASSERT_FALSE(dir.empty());
    fs::create_directory(dir + "/host");
    const std::vector<std::string> env = environment(
        dir,
        {"FAKE_SSH_ARGV=" + dir + "/argv", "FAKE_SSH_SHELL=" + shell.path, "TASKVANE_SSH_MUX=no"});
    for (const input& in : shell.path == "/bin/dash" ? every_byte : inputs) {
      const std::string what = std::to_string(in.bytes.size()) + " bytes, first " +
                               std::to_string(in.bytes.empty() ? -1 : in.bytes[0] & 0xff);
      spill(dir + "/stdin", in.bytes);
      EXPECT_EQ(run(TASKVANE_RSH, {"rsh", "node1", "cat"}, dir, env), 0) << "rsh, " << what;
      EXPECT_TRUE(slurp(dir + "/stdout") == in.bytes) << "rsh, " << what;
      EXPECT_EQ(slurp(dir + "/stderr"), "") << "rsh, " << what;
      const std::string rsh_command = words(slurp(dir + "/argv")).back();
      EXPECT_EQ(rsh_command.find("| eval") != std::string::npos, in.carried) << "rsh, " << what;

      spill(dir + "/source.bin", in.bytes);
      EXPECT_EQ(run(TASKVANE_RCP, {"rcp", "-b", "source.bin", "node1:" + dir + "/host/"}, dir, env),
                0)
          << "rcp, " << what;
      EXPECT_TRUE(slurp(dir + "/host/source.bin") == in.bytes) << "rcp, " << what;
      EXPECT_EQ(slurp(dir + "/stderr"), "") << "rcp, " << what;
      const std::string rcp_command = words(slurp(dir + "/argv")).back();
      EXPECT_EQ(rcp_command.find("cat >>") == std::string::npos, in.carried) << "rcp, " << what;
    }
    EXPECT_EQ(temporary_files(dir + "/host"), std::vector<std::string>());
    std::error_code error;
    fs::remove_all(dir, error);
  }
}

// True once PID has a handler for SIGTERM: rsh has started ssh and passes the
// stop signals on.
bool catches_sigterm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  }
  return false;
}

// The words of the last ssh the fake recorded, once they end with LAST; waits up
// to 10 s for them.
bool ssh_ran_with(const std::string& record, const std::string& last) {
  const timespec pause{0, 10L * 1000 * 1000};
  for (int waited = 0; waited < 1000; ++waited) {
    const std::vector<std::string> argv = words(slurp(record));
    if (!argv.empty() && argv.back() == last)
      return true;
    nanosleep(&pause, nullptr);
  }
  return false;
}

// rsh node1 cat started in DIR with sharing off and EXTRA in its environment, its
// input a pipe whose write end *INPUT_END the test holds (only a stop ends it),
// and descriptor MASTER_FD, unless -1, as its master's pipe; in a process group
// of its own when OWN_GROUP, as the master starts commands. Returns once ssh runs
// and rsh passes the stop signals on; its pid, or -1.
pid_t start_waiting_rsh(const std::string& dir, const std::vector<std::string>& extra,
                        int master_fd, bool own_group, int* input_end) {
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0)
    return -1;
  std::vector<std::string> more = {"FAKE_SSH_ARGV=" + dir + "/argv", "TASKVANE_SSH_MUX=no"};
  more.insert(more.end(), extra.begin(), extra.end());
  std::vector<std::string> env = environment(dir + "/tmp", more);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (master_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, master_fd, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (own_group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  const char* argv[] = {"rsh", "node1", "cat", nullptr};
  pid_t rsh = -1;
  if (posix_spawn(&rsh, TASKVANE_RSH, &actions, &attr, const_cast<char* const*>(argv),
                  envp.data()) != 0)
    rsh = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(input[0]);
  *input_end = input[1];
  if (rsh < 0 || !ssh_ran_with(dir + "/argv", marked_command({"cat"})))
    return rsh;
  const timespec pause{0, 10L * 1000 * 1000};
  for (int waited = 0; waited < 1000 && !catches_sigterm(rsh); ++waited)
    nanosleep(&pause, nullptr);
  return rsh;
}

// Waits up to 10 s for PID to end; its raw wait status, or -1 when it did not (it
// is killed then).
int wait_ended(pid_t pid) {
  const timespec pause{0, 10L * 1000 * 1000};
  int raw = 0;
  for (int waited = 0; waited < 1000; ++waited) {
    if (waitpid(pid, &raw, WNOHANG) == pid)
      return raw;
    nanosleep(&pause, nullptr);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(PosixAdapters, RshWhoseMasterIsGoneStopsAndEndsTheCommandOnTheHost) {
  const std::string dir = scratch::make_folder("taskvane-adapters-");
  ASSERT_FALSE(dir.empty());
  fs::create_directory(dir + "/tmp");
  // Its input stays open, so that only the master's going ends it; the test is the
  // master, holding the pipe's write end.
  int master[2];
  ASSERT_EQ(pipe2(master, O_CLOEXEC), 0);
  int input = -1;
  const pid_t rsh = start_waiting_rsh(dir, {"TASKVANE_MASTER_FD=3"}, master[0], false, &input);
  close(master[0]);
  ASSERT_GT(rsh, 0);

  close(master[1]);
  const int raw = wait_ended(rsh);
  close(input);
  ASSERT_NE(raw, -1) << "rsh went on after its master had gone";
  // Stopped as by SIGTERM: ssh was told to end, and the guard ended the host's
  // process group, whose pid the fake's shell told (4242).
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 128 + SIGTERM) << raw;
  EXPECT_TRUE(ssh_ran_with(dir + "/argv", end_group_command(4242)));
  std::error_code error;
  fs::remove_all(dir, error);
}

// rsh stopped as the master stops a command: SIGTERM to its group, and once rsh
// has ended, SIGKILL to what is left of the group. The guard's kill, to a host
// slower to answer than rsh waits for it, must still arrive there.
TEST(PosixAdapters, RshStoppedHasTheCommandEndedOnTheHostAfterItsGroupIsGone) {
  const std::string dir = scratch::make_folder("taskvane-adapters-");
  ASSERT_FALSE(dir.empty());
  fs::create_directory(dir + "/tmp");
  int input = -1;
  const pid_t rsh = start_waiting_rsh(dir, {"FAKE_SSH_KILLS=" + dir + "/kills"}, -1, true, &input);
  ASSERT_GT(rsh, 0);

  kill(-rsh, SIGTERM);
  const int raw = wait_ended(rsh);
  kill(-rsh, SIGKILL);
  close(input);
  ASSERT_NE(raw, -1) << "rsh went on after SIGTERM";
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 128 + SIGTERM) << raw;
  const timespec pause{0, 10L * 1000 * 1000};
  for (int waited = 0; waited < 1000 && slurp(dir + "/kills").empty(); ++waited)
    nanosleep(&pause, nullptr);
  EXPECT_EQ(words(slurp(dir + "/kills")), std::vector<std::string>{end_group_command(4242)})
      << "the guard's kill did not arrive on the host";
  std::error_code error;
  fs::remove_all(dir, error);
}

// rsh stopped while the first command for a name opens its shared connection: that
// ssh is in a session of its own, out of reach of the master's signal to the
// command's group, so rsh passes the stop on to it and ends with the one line.
TEST(PosixAdapters, RshStoppedWhileItOpensTheSharedConnection) {
  const std::string dir = scratch::make_folder("taskvane-adapters-");
  ASSERT_FALSE(dir.empty());
  fs::create_directory(dir + "/tmp");
  std::vector<std::string> env =
      environment(dir + "/tmp", {"FAKE_SSH_ARGV=" + dir + "/argv", "FAKE_SSH_OPEN_PAUSE=1"});
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  const char* argv[] = {"rsh", "node1", "cat", nullptr};
  pid_t rsh = -1;
  ASSERT_EQ(
      posix_spawn(&rsh, TASKVANE_RSH, &actions, &attr, const_cast<char* const*>(argv), envp.data()),
      0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  EXPECT_TRUE(ssh_ran_with(dir + "/argv", "exit")) << "no ssh opened the connection";
  const timespec pause{0, 10L * 1000 * 1000};
  for (int waited = 0; waited < 1000 && !catches_sigterm(rsh); ++waited)
    nanosleep(&pause, nullptr);

  kill(-rsh, SIGTERM);
  const int raw = wait_ended(rsh);
  ASSERT_NE(raw, -1) << "rsh went on after SIGTERM while it opened the connection";
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 255) << raw;
  EXPECT_EQ(slurp(dir + "/stderr"), "rsh: node1: stopped by signal 15\n");
  EXPECT_EQ(words(slurp(dir + "/argv")).back(), "exit") << "the command ran after the stop";
  std::error_code error;
  fs::remove_all(dir, error);
}

}  // namespace
