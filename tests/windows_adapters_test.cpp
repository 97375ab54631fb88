// rcp.exe and rsh.exe, started with CreateProcess, against the double of ssh.exe
// (fakehosts/windows/fake_ssh.cpp) first on PATH: the argument vector they give
// ssh, the bytes, the replaced target and the exit statuses, over the cases it
// shares with posix_adapters_test.cpp (support/adapter_cases.h). Windows build only.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ssh/remote_shell.h"
#include "ssh/windows_args.h"
#include "support/adapter_cases.h"
#include "support/fake_ssh_record.h"
#include "support/file_bytes.h"
#include "support/native_path.h"
#include "support/scratch.h"

namespace {

using fake_ssh_record::temporary_files;
using fake_ssh_record::words;
using file_bytes::slurp;
using file_bytes::spill;

namespace fs = std::filesystem;

using scratch::native;

using adapter_cases::adapter_case;
using adapter_cases::BYTES;
using adapter_cases::file_after;
using adapter_cases::HOST_BYTES;

const adapter_cases::adapter_system WINDOWS = adapter_cases::adapter_system::WINDOWS;
const std::string OLD_LOCAL = adapter_cases::old_local(WINDOWS);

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

// Case is ignored because Windows variable names ignore it: "Path=" matches "PATH=". The equals
// sign in that name keeps PATHEXT out, while "TASKVANE_SSH_" without one matches the whole family.
bool is_entry(const std::string& entry, const char* name) {
  size_t n = std::char_traits<char>::length(name);
  return entry.size() >= n && _strnicmp(entry.c_str(), name, n) == 0;
}

// The caller's environment without any variable of the adapters or of the double,
// with the double's folder first on PATH, and EXTRA; as an environment block.
std::string environment(const std::vector<std::string>& extra) {
  std::string block;
  std::string path = "PATH=" + native(TASKVANE_FAKE_SSH_DIR);
  char* all = GetEnvironmentStringsA();
  for (const char* e = all; *e != '\0'; e += std::char_traits<char>::length(e) + 1) {
    std::string entry(e);
    if (is_entry(entry, "PATH="))
      path += ";" + entry.substr(5);
    else if (!is_entry(entry, "TASKVANE_SSH_") && !is_entry(entry, "FAKE_SSH_") &&
             !is_entry(entry, "TASKVANE_HOME="))
      block += entry + '\0';
  }
  FreeEnvironmentStringsA(all);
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
  for (const adapter_case& c : adapter_cases::cases_on(WINDOWS)) {
    SCOPED_TRACE(c.label);
    const std::string dir = scratch::make_folder("taskvane-adapters-");
    ASSERT_FALSE(dir.empty());
    fs::create_directory(dir + "/sub");
    spill(dir + "/stdin", BYTES);
    spill(dir + "/source.bin", BYTES);
    spill(dir + "/host.bin", HOST_BYTES);
    if (c.local != "sub/outfile")
      spill(dir + "/" + c.local, OLD_LOCAL);
    if (!c.folder_in_the_way.empty()) {
      fs::create_directories(dir + "/" + c.folder_in_the_way);
      spill(dir + "/" + c.folder_in_the_way + "/kept", OLD_LOCAL);
    }
    std::vector<std::string> env = {"FAKE_SSH_ARGV=" + dir + "/argv",
                                    "FAKE_SSH_FILE=" + dir + "/host.bin",
                                    "FAKE_SSH_STATUS=" + std::to_string(c.ssh_status),
                                    "FAKE_SSH_STDERR=" + c.ssh_stderr.windows,
                                    // Asked for, and still none on Windows.
                                    "TASKVANE_SSH_MUX=yes"};
    if (c.short_download)
      env.push_back("FAKE_SSH_SHORT=1");
    if (c.long_download)
      env.push_back("FAKE_SSH_LONG=1");
    const std::string config = c.config ? adapter_cases::config_path(WINDOWS) : "";
    if (!config.empty())
      env.push_back("TASKVANE_SSH_CONFIG=" + config);
    if (c.home)
      env.push_back("TASKVANE_HOME=" + native(dir));
    if (!c.home_as_given.empty())
      env.push_back("TASKVANE_HOME=" + c.home_as_given);
    const std::string program = c.args[0] == "rcp" ? TASKVANE_RCP : TASKVANE_RSH;

    EXPECT_EQ(run(program, c.args, dir, env), c.status);
    if (c.host.empty()) {
      EXPECT_FALSE(fs::exists(dir + "/argv")) << "ssh ran";
    } else {
      EXPECT_EQ(words(slurp(dir + "/argv")), expected_argv(config, c.host, c.command.windows));
    }
    EXPECT_EQ(slurp(dir + "/stderr"), c.err.windows);
    EXPECT_TRUE(slurp(dir + "/stdout") == c.out) << "standard output differs";
    EXPECT_TRUE(slurp(dir + "/" + c.local) == adapter_cases::bytes_after(c.local_after, OLD_LOCAL))
        << c.local << " differs";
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

}  // namespace
