// End-to-end test support: a throw-away world of one master folder and simulated
// hosts, and a way to run the built taskvane binary in it.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace e2e {

// Windows has no FIFOs, /proc, /dev/full, terminals of this kind, ulimit, or a
// signal to one process: the tests that need them are skipped there.
extern const bool ON_WINDOWS;
#define E2E_POSIX_ONLY(why) \
  if (e2e::ON_WINDOWS)      \
  GTEST_SKIP() << "needs POSIX: " << why

struct process_result {
  // The exit status (0..255), 128 + N after signal N, or -1; on Windows the low 8
  // bits of the exit code, as a POSIX shell shows it (-1 is 255).
  int exit_status = -1;
  std::string out;  // everything the process wrote to standard output
  std::string err;  // everything written to standard error (the utilities' messages)
};

// How the binary is started.
struct start_options {
  // stderr into out, so the order of messages shows: with a FILE console into the
  // file, with a PTY onto the terminal too (POSIX).
  bool merge_stderr = false;
  enum class console_kind {
    FILE,         // standard output to a file, read into process_result::out
    CLOSED_PIPE,  // a pipe whose reading end is already closed
    CLOSED,       // descriptor 1 closed
    FULL,         // a device that is always full
    PTY,          // a terminal (raw, no line-end conversion), read into process_result::out
  };
  console_kind console = console_kind::FILE;
  int pty_columns = 80;  // the terminal's width, for Console::PTY
  // Shell commands run just before the binary in the same process, e.g.
  // "ulimit -v 200000".
  std::string limits;
  // The simulated utilities PATH holds; PATH has nothing else.
  std::vector<std::string> utilities_on_path = {"rcp", "rsh"};
  // POSIX: a folder put on PATH before them, for a user's own rcp or rsh.
  std::string path_first;
  std::vector<std::string> env;  // further NAME=VALUE entries
  std::string binary;            // the taskvane to start; "" for the one built
};

// A binary started and not yet waited for.
struct started_binary {
  int pid = -1;
  int pty = -1;             // the terminal's master side, for Console::PTY
  void* process = nullptr;  // Windows: its process and job object handles
  void* job = nullptr;
  start_options options;
  // Its standard output and error: root/stdout and root/stderr for the world's
  // first binary (a fixture may watch that console), then stdout2, stderr2, ...
  std::string out_file, err_file;
};

// The file of fixture program NAME on this system: the sh script
// tests/fixtures/NAME, or the Windows program built from tests/fixtures/windows.
std::string fixture_program(const std::string& name);
// POSIX only: a FIFO at path; false on Windows.
bool make_fifo(const std::string& path);
// POSIX only: SIGTERM to the binary alone.
void send_terminate(const started_binary& started);
// POSIX only: SIGNAL to the binary alone.
void send_signal(const started_binary& started, int signal);
// POSIX only: SIGKILL to that process.
void kill_outright(int pid);
// POSIX only, as root: a node of the device that is always full (/dev/full) at
// path; false when it cannot be made.
bool make_full_device(const std::string& path);
// POSIX only: true once the process has ended (waits a few seconds for it).
bool process_gone(int pid);

// One per test. Creates a fresh temporary folder, removed again by the destructor:
//   work/            the master's current directory; "/Taskvane/" names it too
//   hosts/H/temp/    the "/temp" folder of simulated host H
//   calls.log        one line per rcp/rsh call, its arguments as given
struct test_world {
  test_world();
  ~test_world();
  test_world(const test_world&) = delete;
  test_world& operator=(const test_world&) = delete;

  std::string root;        // the temporary folder
  std::string work;        // root + "/work"
  mutable int starts = 0;  // binaries started, so that each has files of its own

  // Files of the master's folder (relative to work).
  void write_file(const std::string& name, const std::string& bytes);
  std::string read_file(const std::string& name) const;
  bool file_exists(const std::string& name) const;
  // Copies a fixture program (tests/fixtures/NAME) into work under the name AS.
  void install_fixture(const std::string& name, const std::string& as);

  // Simulated hosts. A name never added is an unreachable host.
  void add_host(const std::string& host);
  // The host exists but every rcp to or from it fails (exit 1, message on stderr).
  void refuse_copies(const std::string& host);
  std::string host_file(const std::string& host, const std::string& name_in_temp) const;
  bool host_file_exists(const std::string& host, const std::string& name_in_temp) const;
  void write_host_file(const std::string& host, const std::string& name_in_temp,
                       const std::string& bytes);

  // The calls the simulated utilities received, in order, e.g.
  // "rcp -b /Taskvane/p.exe node1:/temp" or "rsh node1 c:/temp/p.exe".
  std::vector<std::string> calls() const;

  // Runs the taskvane binary in work with the simulated rcp and rsh first on PATH
  // and standard input from /dev/null. merge_stderr sends stderr into out, so the
  // order of the system's messages and the utilities' ones can be checked.
  process_result run(const std::vector<std::string>& args, bool merge_stderr = false) const;
  process_result run(const std::vector<std::string>& args, const start_options& options) const;
  // The same in two halves, so a test can act while the binary runs.
  started_binary start(const std::vector<std::string>& args, const start_options& options) const;
  process_result finish(const started_binary& started) const;

  // Waits up to `seconds` for a file of the test's folder (relative to root) to
  // exist; true when it does.
  bool wait_for(const std::string& path_in_root, int seconds) const;
};

// The help screen exactly as the binary writes it (CR LF line ends).
std::string help_screen();

// What the fixture programs upcase, upcase_classic and slow leave in the output
// file for an input text: the input upper-cased, then "FIXTURE: done".
std::string fixture_output(const std::string& fixture, const std::string& input);

// The local time of t, as the system's thread-safe conversion gives it.
tm local_time_of(time_t t);

// Job K (from 1) of a test's job list: "MODE pK inK outK".
std::string job_line(const std::string& mode, int k);

// A job list of new-mode jobs, job K running fixtures[K-1], with each job's input
// ("input K") and empty output made, and the host list.
void stage_jobs(test_world& w, const std::vector<std::string>& fixtures,
                const std::string& hostlist);

bool contains(const std::string& text, const std::string& part);
// How often part stands in text, overlaps counted.
int count_of(const std::string& text, const std::string& part);

// Turns "\n" into "\r\n": expected console and status texts are written with "\n".
std::string crlf(const std::string& text);

}  // namespace e2e
