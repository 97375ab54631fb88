// rcp.exe and rsh.exe, started with CreateProcess, against the double of ssh.exe
// (fakehosts/windows/fake_ssh.cpp) first on PATH: the argument vector they give
// ssh, the bytes, the replaced target and the exit statuses. Windows build only.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ssh/remote_shell.h"
#include "ssh/windows_args.h"
#include "support/fake_ssh_record.h"
#include "support/file_bytes.h"
#include "support/native_path.h"
#include "support/scratch.h"

namespace {

using fake_ssh_record::temporary_files;
using fake_ssh_record::words;
using file_bytes::all_bytes;
using file_bytes::slurp;
using file_bytes::spill;

namespace fs = std::filesystem;

using scratch::native;

// These three contents must differ from one another: a row tells a finished copy from one that was
// not made, or went the wrong way, by which of them a file holds afterwards.
const std::string BYTES = all_bytes(0);       // the master's file, and rsh's input
const std::string HOST_BYTES = all_bytes(3);  // the host's file
const std::string OLD_LOCAL = "old\r\nfile\r\n";

// The options every ssh command gets on Windows, with no connection sharing.
std::vector<std::string> expected_argv(const std::string& config, const std::string& host,
                                       const std::string& command) {
  // The result is compared with the recorded words as a whole vector, so a changed order of
  // options fails the test just as a missing option does.
  std::vector<std::string> argv = {"ssh"};
  if (!config.empty())
    argv.insert(argv.end(), {"-F", config});
  // A silent connection is given up after about 3 * 2 = 6 seconds. With -T and "-e none" ssh asks
  // for no terminal and treats no byte as an escape, so binary input passes unchanged; "--" keeps
  // a host that starts with a dash from being read as an option.
  argv.insert(argv.end(), {"-o",   "BatchMode=yes",
                           "-o",   "StrictHostKeyChecking=yes",
                           "-o",   "UpdateHostKeys=no",
                           "-o",   "ConnectTimeout=5",
                           "-o",   "ServerAliveInterval=3",
                           "-o",   "ServerAliveCountMax=2",
                           "-o",   "ControlMaster=no",
                           "-o",   "ControlPath=none",
                           "-T",   "-e",
                           "none", "--",
                           host,   command});
  return argv;
}

// One row: what the adapter is given, how the double behaves, and what must be left behind.
// cases() fills the rows by position, so a field added or moved here must be added or moved in
// every row.
struct test_case {
  std::string label;
  std::vector<std::string> args;  // args[0]: "rcp" or "rsh"
  std::string host;               // as ssh must get it
  std::string command;            // ssh's last argument
  std::string config;             // TASKVANE_SSH_CONFIG; "" leaves it unset
  int ssh_status;
  std::string ssh_stderr;
  // Makes the test set FAKE_SSH_SHORT, so ssh reports success although the download is incomplete.
  bool short_download;
  int status;             // the adapter's
  std::string err;        // its standard error
  std::string out;        // its standard output
  std::string local;      // the local file a download writes
  std::string local_was;  // its bytes afterwards
  std::string host_was;   // the host's file afterwards
};

// The space, the quotes and the final backslash each need care in a Windows command line:
// unescaped, that backslash would swallow the closing quote put after it. The value must reach ssh
// as one word after -F.
const std::string CONFIG = "C:\\ssh cfg\\config \"x\"\\";

// The expected remote commands come from upload_command, download_command and marked_command
// themselves, so the rows check which name, mode, size and words go into a command, not how its
// text is written.
std::vector<test_case> cases() {
  // 0755: Windows has no mode bits (the C runtime says 0666 for any writable
  // file); a file sent from it must be able to run on the host, open to no writer
  // but its owner.
  const std::string upload = upload_command("/temp/", "source.bin", 0755, BYTES.size());
  const std::string download = download_command("/temp/outfile");
  const std::string echo = marked_command({"cat", "-v", "'a b'"});
  // When ssh exits with 255, its message is expected back as one line naming the tool and the
  // host; with 1 or 3 the text must come through as it was. The short download is the row where
  // ssh's 0 must become 1. Rows that download nothing still name local.bin, to show that it stays
  // untouched.
  return {
      {"rsh passes bytes and takes the pid line out",
       {"rsh", "node1", "cat", "-v", "'a b'"},
       "node1",
       echo,
       CONFIG,
       0,
       "",
       false,
       0,
       "",
       BYTES,
       "local.bin",
       OLD_LOCAL,
       HOST_BYTES},
      {"rsh passes the command's status and messages",
       {"rsh", "node1", "cat", "-v", "'a b'"},
       "node1",
       echo,
       "",
       3,
       "cat: failed\r\n",
       false,
       3,
       "cat: failed\r\n",
       BYTES,
       "local.bin",
       OLD_LOCAL,
       HOST_BYTES},
      {"rsh names the host as given when ssh gives up",
       {"rsh", "user@node3", "cat", "-v", "'a b'"},
       "user@node3",
       echo,
       "",
       255,
       "ssh: connect to host 10.0.0.3 port 22: Connection refused\r\n",
       false,
       255,
       "rsh: user@node3: Connection refused\n",
       "",
       "local.bin",
       OLD_LOCAL,
       HOST_BYTES},
      {"rcp uploads the bytes unchanged",
       {"rcp", "-a", "source.bin", "node1:/temp/"},
       "node1",
       upload,
       CONFIG,
       0,
       "",
       false,
       0,
       "",
       "",
       "local.bin",
       OLD_LOCAL,
       BYTES},
      {"rcp names the host as given when an upload fails",
       {"rcp", "-b", "source.bin", "node2:/temp/"},
       "node2",
       upload,
       "",
       255,
       "Host key verification failed.\r\n",
       false,
       255,
       "rcp: node2: Host key verification failed\n",
       "",
       "local.bin",
       OLD_LOCAL,
       HOST_BYTES},
      {"rcp downloads and replaces the target whole",
       {"rcp", "-b", "node1:/temp/outfile", "local.bin"},
       "node1",
       download,
       CONFIG,
       0,
       "",
       false,
       0,
       "",
       "",
       "local.bin",
       HOST_BYTES,
       HOST_BYTES},
      {"rcp downloads into a folder under the file's name",
       {"rcp", "-a", "node1:/temp/outfile", "sub"},
       "node1",
       download,
       "",
       0,
       "",
       false,
       0,
       "",
       "",
       "sub/outfile",
       HOST_BYTES,
       HOST_BYTES},
      {"a download ssh gives up on keeps the old file",
       {"rcp", "-b", "node9:/temp/outfile", "local.bin"},
       "node9",
       download,
       "",
       255,
       "ssh: connect to host 10.0.0.9 port 22: Connection timed out\r\n",
       false,
       255,
       "rcp: node9: Connection timed out\n",
       "",
       "local.bin",
       OLD_LOCAL,
       HOST_BYTES},
      {"a download the host refuses keeps the old file",
       {"rcp", "-b", "node1:/temp/outfile", "local.bin"},
       "node1",
       download,
       "",
       1,
       "rcp: /temp/outfile: not a regular file\n",
       false,
       1,
       "rcp: /temp/outfile: not a regular file\n",
       "",
       "local.bin",
       OLD_LOCAL,
       HOST_BYTES},
      {"a short download keeps the old file",
       {"rcp", "-b", "node1:/temp/outfile", "local.bin"},
       "node1",
       download,
       "",
       0,
       "",
       true,
       1,
       "rcp: node1:/temp/outfile: the copy is incomplete\n",
       "",
       "local.bin",
       OLD_LOCAL,
       HOST_BYTES},
  };
}

// Case is ignored because Windows variable names ignore it: "Path=" matches "PATH=". The equals
// sign in that name keeps PATHEXT out, while "TASKVANE_SSH_" without one matches the whole family.
bool is_entry(const std::string& entry, const char* name) {
  size_t n = std::char_traits<char>::length(name);
  return entry.size() >= n && _strnicmp(entry.c_str(), name, n) == 0;
}

// The caller's environment without any variable of the adapters or of the double,
// with the double's folder first on PATH, and EXTRA; as an environment block.
std::string environment(const std::vector<std::string>& extra) {
  // Built as CreateProcess expects it: NAME=VALUE entries, each ended by a NUL, then one more NUL.
  // The NULs are appended as characters, since a "\0" literal would add nothing to a string.
  std::string block;
  std::string path = "PATH=" + native(TASKVANE_FAKE_SSH_DIR);
  char* all = GetEnvironmentStringsA();
  // Each step skips one entry and its NUL; the empty string after the last entry ends the walk.
  // Adapter and double settings are dropped on the way, so a FAKE_SSH_SHORT left in the caller's
  // environment cannot alter a row.
  for (const char* e = all; *e != '\0'; e += std::char_traits<char>::length(e) + 1) {
    std::string entry(e);
    // The 5 characters of "PATH=" are cut off and the rest goes behind the double's folder:
    // "Path=C:\Windows" adds ";C:\Windows".
    if (is_entry(entry, "PATH="))
      path += ";" + entry.substr(5);
    else if (!is_entry(entry, "TASKVANE_SSH_") && !is_entry(entry, "FAKE_SSH_"))
      block += entry + '\0';
  }
  FreeEnvironmentStringsA(all);
  // PATH can be written only now, as the inherited value may turn up anywhere in the walk.
  block += path + '\0';
  for (const std::string& entry : extra)
    block += entry + '\0';
  return block + '\0';
}

// The TRUE in the security attributes marks the handle inheritable; without it the child could not
// use the handle as a standard stream.
HANDLE inheritable_file(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs PROGRAM ARGS in DIR with standard input from DIR/stdin and the outputs in
// DIR/stdout and DIR/stderr; its exit code, or -1 when it did not start or end.
int run(const std::string& program, std::vector<std::string> args, const std::string& dir,
        const std::vector<std::string>& extra_env) {
  // The short name "rcp" or "rsh" gives way to the built program's path, because CreateProcessA
  // gets no application name below and takes the program from the first word of the line.
  args[0] = native(program);
  std::string line = windows_command_line(args);
  std::string env = environment(extra_env);
  HANDLE in = inheritable_file(dir + "/stdin", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = inheritable_file(dir + "/stdout", GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = inheritable_file(dir + "/stderr", GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOA info = {};
  info.cb = sizeof info;
  // Without this flag the three handles set below would be ignored.
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = in;
  info.hStdOutput = out;
  info.hStdError = err;
  PROCESS_INFORMATION process;
  int code = -1;
  // Handle inheritance has to be on for the standard handles to reach the child. DIR becomes its
  // current directory, which is how relative arguments such as source.bin and sub find the row's
  // files.
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, env.data(), dir.c_str(),
                     &info, &process)) {
    CloseHandle(process.hThread);
    DWORD exit_code = 0;
    // A child still running after 60 seconds is ended and code stays -1, which matches no row's
    // expected status.
    if (WaitForSingleObject(process.hProcess, 60 * 1000) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process.hProcess, &exit_code))
      code = static_cast<int>(exit_code);
    else
      TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
  }
  for (HANDLE h : {in, out, err})
    CloseHandle(h);
  return code;
}

TEST(WindowsAdapters, AgainstAFakeSsh) {
  for (const test_case& c : cases()) {
    SCOPED_TRACE(c.label);
    // Each row gets a folder of its own, so files left by one cannot satisfy the checks of the
    // next.
    const std::string dir = scratch::make_folder("taskvane-adapters-");
    ASSERT_FALSE(dir.empty());
    fs::create_directory(dir + "/sub");
    spill(dir + "/stdin", BYTES);
    spill(dir + "/source.bin", BYTES);
    spill(dir + "/host.bin", HOST_BYTES);
    // The folder row starts without sub/outfile, so it shows the file being created; the others
    // start with old bytes to be kept or replaced.
    if (c.local != "sub/outfile")
      spill(dir + "/" + c.local, OLD_LOCAL);
    std::vector<std::string> env = {
        "FAKE_SSH_ARGV=" + dir + "/argv", "FAKE_SSH_FILE=" + dir + "/host.bin",
        "FAKE_SSH_STATUS=" + std::to_string(c.ssh_status), "FAKE_SSH_STDERR=" + c.ssh_stderr,
        // Asked for, and still none on Windows.
        "TASKVANE_SSH_MUX=yes"};
    if (c.short_download)
      env.push_back("FAKE_SSH_SHORT=1");
    // Left out when empty, and environment() has removed an inherited one, so ssh must then get no
    // -F.
    if (!c.config.empty())
      env.push_back("TASKVANE_SSH_CONFIG=" + c.config);
    const std::string program = c.args[0] == "rcp" ? TASKVANE_RCP : TASKVANE_RSH;

    // This has to come first: the checks below read the files that the run leaves.
    EXPECT_EQ(run(program, c.args, dir, env), c.status);
    EXPECT_EQ(words(slurp(dir + "/argv")), expected_argv(c.config, c.host, c.command));
    EXPECT_EQ(slurp(dir + "/stderr"), c.err);
    // Compared inside EXPECT_TRUE, so a mismatch prints a short message instead of the binary
    // contents.
    EXPECT_TRUE(slurp(dir + "/stdout") == c.out) << "standard output differs";
    EXPECT_TRUE(slurp(dir + "/" + c.local) == c.local_was) << c.local << " differs";
    EXPECT_TRUE(slurp(dir + "/host.bin") == c.host_was) << "the host's file differs";
    // Holds for failed downloads too: a partial copy must not stay behind.
    EXPECT_EQ(temporary_files(dir), std::vector<std::string>());
    std::error_code error;
    fs::remove_all(dir, error);
  }
}

}  // namespace
