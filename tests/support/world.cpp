// End-to-end test support: see world.h.
#include "support/world.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "support/file_bytes.h"
#include "support/scratch.h"

namespace e2e {
namespace {

using file_bytes::slurp;

namespace fs = std::filesystem;

// Unlike file_bytes::spill, this one makes the parent folders first, so callers may name files in
// folders or hosts that do not exist yet.
void spill(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  // The string's inserter writes all its bytes, NUL bytes too.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

// Lays out the world under one new folder: work, which is the binary's current folder, hosts, with
// a folder for each simulated host, and an empty calls.log. Aborts when no folder could be made,
// since an empty root would turn the paths below into ones at the top of the file system.
test_world::test_world() : root(scratch::make_folder("taskvane-e2e-")) {
  if (root.empty()) {
    std::perror("no temporary folder");
    std::abort();
  }
  work = root + "/work";
  fs::create_directories(work);
  fs::create_directories(root + "/hosts");
  spill(root + "/calls.log", "");
}

test_world::~test_world() {
  // The overload with an error code reports a failed removal there instead of throwing, which
  // would end the test program from inside a destructor.
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

void test_world::write_file(const std::string& name, const std::string& bytes) {
  spill(work + "/" + name, bytes);
}

// A missing file reads as "", just like an empty one; file_exists tells them apart.
std::string test_world::read_file(const std::string& name) const {
  return slurp(work + "/" + name);
}

bool test_world::file_exists(const std::string& name) const {
  // Looks at the link itself, so a symbolic link whose target is missing counts as existing;
  // host_file_exists follows links.
  return fs::exists(fs::symlink_status(work + "/" + name));
}

void test_world::install_fixture(const std::string& name, const std::string& as) {
  const std::string to = work + "/" + as;
  spill(to, slurp(fixture_program(name)));
  // spill creates a plain file without execute permission, so a job could not be started from it
  // on POSIX. The flags add up to 0755.
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
}

void test_world::add_host(const std::string& host) {
  fs::create_directories(root + "/hosts/" + host + "/temp");
}

void test_world::refuse_copies(const std::string& host) {
  add_host(host);
  spill(root + "/hosts/" + host + "/refuse", "");
}

std::string test_world::host_file(const std::string& host, const std::string& name_in_temp) const {
  return slurp(root + "/hosts/" + host + "/temp/" + name_in_temp);
}

bool test_world::host_file_exists(const std::string& host, const std::string& name_in_temp) const {
  return fs::exists(root + "/hosts/" + host + "/temp/" + name_in_temp);
}

void test_world::write_host_file(const std::string& host, const std::string& name_in_temp,
                                 const std::string& bytes) {
  spill(root + "/hosts/" + host + "/temp/" + name_in_temp, bytes);
}

std::vector<std::string> test_world::calls() const {
  std::vector<std::string> lines;
  // getline drops the line ends, and the one after the last line adds no empty entry: a\nb\n gives
  // two.
  std::istringstream in(slurp(root + "/calls.log"));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

process_result test_world::run(const std::vector<std::string>& args, bool merge_stderr) const {
  start_options options;
  options.merge_stderr = merge_stderr;
  return run(args, options);
}

process_result test_world::run(const std::vector<std::string>& args,
                               const start_options& options) const {
  return finish(start(args, options));
}

bool test_world::wait_for(const std::string& path_in_root, int seconds) const {
  // A hundred looks a second, 10 ms apart: 2 seconds allow 200, then one more after the last
  // sleep. With 0 seconds only that final look is made.
  for (int waited = 0; waited < seconds * 100; ++waited) {
    if (fs::exists(root + "/" + path_in_root))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fs::exists(root + "/" + path_in_root);
}

std::string help_screen() {
  // The tabs are part of the text, so an editor that expands them changes the result.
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

// For fixture up, the input "input 1\n" gives "INPUT 1\nup: done\n".
std::string fixture_output(const std::string& fixture, const std::string& input) {
  std::string out = input;
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out + fixture + ": done\n";
}

// job_line("std", 2) gives "std p2 in2 out2\n". stage_jobs makes files under the same names, so
// both have to change together.
std::string job_line(const std::string& mode, int k) {
  const std::string n = std::to_string(k);
  return mode + " p" + n + " in" + n + " out" + n + "\n";
}

void stage_jobs(test_world& w, const std::vector<std::string>& fixtures,
                const std::string& hostlist) {
  std::string list;
  // Fixture 0 becomes job 1, with its own copy p1, its input in1 and an empty out1, so the same
  // fixture may be listed twice.
  for (size_t i = 0; i < fixtures.size(); ++i) {
    const int k = static_cast<int>(i) + 1;
    const std::string n = std::to_string(k);
    list += job_line("std", k);
    w.install_fixture(fixtures[i], "p" + n);
    w.write_file("in" + n, "input " + n + "\n");
    w.write_file("out" + n, "");
  }
  w.write_file("joblist.txt", list);
  w.write_file("hostlist.txt", hostlist);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  // Steps on by one, not by the part's length, so overlapping matches count: aa is found twice in
  // aaa.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

std::string crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    // A \r is added even where one is already there: \r\n becomes \r\r\n, so text should come with
    // bare line feeds.
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

}  // namespace e2e
