// End-to-end test support on Windows: the binary started with CreateProcess in a
// job object of its own, the simulated hosts and the fixtures as Windows programs
// (tests/fakehosts/windows, tests/fixtures/windows).
#include "support/world.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/native_path.h"

namespace e2e {
namespace {

using file_bytes::slurp;

namespace fs = std::filesystem;

// A binary that never ends would hang the whole suite: past this its job object
// is ended and the run fails.
constexpr DWORD RUN_LIMIT_MS = 60 * 1000;

using scratch::native;

// One argument as the C runtime splits a command line again.
std::string quoted(const std::string& arg) {
  // An empty argument must be quoted too, or it would vanish from the line. Backslashes alone need
  // no quoting, since they are special only before a quote.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
    return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // A run of backslashes is held back until the next character shows its meaning: before a quote
    // it is doubled and one more escapes the quote, so one backslash and a quote become three and
    // a quote. Before anything else it is copied as it is.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

// Windows ignores case in variable names, so "Path=..." counts as PATH. The '=' right after the
// name keeps PATHEXT from matching; the size test comes first so that entry[n] exists.
bool is_entry(const std::string& entry, const char* name) {
  size_t n = std::char_traits<char>::length(name);
  return entry.size() > n && entry[n] == '=' && _strnicmp(entry.c_str(), name, n) == 0;
}

// The caller's environment with the simulated utilities first on PATH and the
// world's root named for them, as an environment block.
std::string child_environment(const std::string& root, const start_options& options) {
  const std::string fakes = native(TASKVANE_FAKE_HOSTS_DIR);
  std::vector<std::string> env;
  std::string path = "PATH=" + fakes;
  char* all = GetEnvironmentStringsA();
  // The block is a row of NUL-ended strings closed by an empty one.
  for (const char* e = all; *e != '\0'; e += std::char_traits<char>::length(e) + 1) {
    std::string entry(e);
    if (is_entry(entry, "TASKVANE_TEST_WORLD"))
      continue;
    if (is_entry(entry, "PATH")) {
      // Drops the five characters of "PATH=" and puts the caller's folders after the simulated
      // utilities, which are therefore found first.
      path += ";" + entry.substr(5);
      continue;
    }
    env.push_back(entry);
  }
  FreeEnvironmentStringsA(all);
  // With fewer than two utilities the caller's PATH is dropped altogether, so that a missing one
  // cannot be found elsewhere; an empty list leaves PATH naming an empty folder.
  if (options.utilities_on_path.size() < 2) {
    const std::string bin = root + "/some-bin";
    fs::create_directories(bin);
    for (const std::string& utility : options.utilities_on_path)
      fs::copy_file(std::string(TASKVANE_FAKE_HOSTS_DIR) + "/" + utility + ".exe",
                    bin + "/" + utility + ".exe");
    path = "PATH=" + native(bin);
  }
  if (!options.path_first.empty())
    path = "PATH=" + native(options.path_first) + ";" + path.substr(5);
  env.push_back(path);
  env.push_back("TASKVANE_TEST_WORLD=" + root);
  env.insert(env.end(), options.env.begin(), options.env.end());
  // Each entry ends with a NUL and one more closes the block: A=1 and B=2 give "A=1\0B=2\0\0".
  std::string block;
  for (const std::string& entry : env)
    block += entry + '\0';
  return block + '\0';
}

// The child can use the handle only because it is inheritable. Failure gives INVALID_HANDLE_VALUE,
// not null, so start() tests for both before closing.
HANDLE inheritable_file(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

const bool ON_WINDOWS = true;

std::string fixture_program(const std::string& name) {
  return native(std::string(TASKVANE_FIXTURE_DIR) + "/" + name + ".exe");
}

bool make_fifo(const std::string&) {
  return false;
}

void send_terminate(const started_binary&) {}

void send_signal(const started_binary&, int) {}

void kill_outright(int) {}

bool make_full_device(const std::string&) {
  return false;
}

bool process_gone(int) {
  return true;
}

started_binary test_world::start(const std::vector<std::string>& args,
                                 const start_options& options) const {
  started_binary started;
  started.options = options;
  // The first run has no number, the second gets "2"; starts is mutable so that this const method
  // can count.
  const std::string number = ++starts == 1 ? "" : std::to_string(starts);
  started.out_file = root + "/stdout" + number;
  started.err_file = root + "/stderr" + number;
  using console_kind = start_options::console_kind;

  HANDLE input = inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE output = nullptr, reader = nullptr;
  switch (options.console) {
    case console_kind::CLOSED_PIPE: {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      // Both ends are inheritable, so the reader has to be closed before CreateProcess: a copy in
      // the child would keep the pipe open for reading, and its writes would not fail.
      if (CreatePipe(&reader, &output, &inherit, 0))
        CloseHandle(reader);  // nobody reads
      break;
    }
    case console_kind::CLOSED:
      break;  // no standard output at all
    default:  // a file; the tests of a full device and a terminal are POSIX only
      output = inheritable_file(started.out_file, GENERIC_WRITE, CREATE_ALWAYS);
      break;
  }
  // Sharing one handle means sharing one file position, so the messages land in the order written.
  // finish() repeats this condition to know whether there is a separate error file.
  HANDLE error = options.merge_stderr && options.console == console_kind::FILE
                     ? output
                     : inheritable_file(started.err_file, GENERIC_WRITE, CREATE_ALWAYS);

  // CreateProcess gets no separate program name and takes it from the first word here, so a path
  // with spaces has to be quoted.
  std::string line = quoted(native(options.binary.empty() ? TASKVANE_BINARY : options.binary));
  for (const std::string& arg : args)
    line += " " + quoted(arg);
  std::string env = child_environment(root, options);

  STARTUPINFOA info = {};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = input;
  info.hStdOutput = output;
  info.hStdError = error;
  PROCESS_INFORMATION process;
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  // Started suspended, so that it is in the job before it runs any code; whatever it starts then
  // belongs to the job too and ends with it.
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, env.data(),
                     work.c_str(), &info, &process)) {
    AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    started.pid = static_cast<int>(process.dwProcessId);
    // Stays open for finish(), which closes it along with the job; after a failed start it remains
    // null, and finish() reports that.
    started.process = process.hProcess;
    started.job = job;
  } else {
    CloseHandle(job);
  }
  // The child has its own copies by now. A merged error handle is the output handle, so it is left
  // out here to avoid closing it twice.
  for (HANDLE h : {input, output, error == output ? nullptr : error})
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
  return started;
}

process_result test_world::finish(const started_binary& started) const {
  process_result outcome;
  if (started.process == nullptr) {
    outcome.err = "CreateProcess failed";
    return outcome;
  }
  HANDLE process = static_cast<HANDLE>(started.process);
  HANDLE job = static_cast<HANDLE>(started.job);
  bool killed = false;
  if (WaitForSingleObject(process, RUN_LIMIT_MS) != WAIT_OBJECT_0) {
    // Ends the binary and its children together. Termination is asynchronous, hence the second
    // wait before the output files are read.
    TerminateJobObject(job, 1);
    WaitForSingleObject(process, INFINITE);
    killed = true;
  }
  DWORD code = 0;
  // A killed run has no status of its own: the kill's code could pass for one.
  if (!killed && GetExitCodeProcess(process, &code))
    outcome.exit_status = static_cast<int>(code & 0xff);
  // Both handles are gone after this, so finish() may be called only once for each started binary.
  CloseHandle(process);
  CloseHandle(job);
  const start_options& options = started.options;
  if (options.console == start_options::console_kind::FILE)
    outcome.out = slurp(started.out_file);
  if (!options.merge_stderr || options.console != start_options::console_kind::FILE)
    outcome.err = slurp(started.err_file);
  if (killed)
    outcome.err += "\n[taskvane killed: still running after the time limit]\n";
  return outcome;
}

tm local_time_of(time_t t) {
  // Microsoft's localtime_s takes the result first and the time second, the reverse of the C
  // standard's order.
  tm local{};
  localtime_s(&local, &t);
  return local;
}

}  // namespace e2e
