/*
 * Builds the adapters' test cases as plain data and runs nothing itself. A kind function such as
 * rsh_case() fills in the usual request, chained setters then overwrite single fields of it, and
 * cases_on() picks the rows marked for the system asked for. What is asked, what ssh does and what
 * is expected are separate fields, and no setter derives one from another. A row that changes the
 * request or the ssh result must therefore also state the host, messages and files that follow
 * from it.
 */
#include "support/adapter_cases.h"

#include <utility>

#include "ssh/remote_shell.h"
#include "support/file_bytes.h"

namespace adapter_cases {

namespace {

std::string many_lines() {
  std::string text;
  for (int i = 0; text.size() < 300000; ++i)
    text += "line " + std::to_string(i) + " of what the program said\n";
  return text;
}

// For a value that does not depend on the system: both fields get their own copy.
per_system same(const std::string& value) {
  return {value, value};
}

// The mode source.bin is sent with: POSIX's test gives it 0751; Windows has no
// mode bits, and a file sent from it must be able to run on the host, open to no
// writer but its owner.
const unsigned POSIX_SOURCE_MODE = 0751;
// Differs from 0751 only in the last digit: 5 lets others read as well as run the file, where 1
// lets them run it only.
const unsigned WINDOWS_SOURCE_MODE = 0755;

// Must be made from the same words that follow the host in the arguments of the rsh rows. The
// single quotes are part of the third word.
const std::string ECHO = marked_command({"cat", "-v", "'a b'"});

}  // namespace

// The kind functions and cases_on() read these globals, so they must not be called from another
// file's static initialiser, which may run before these are set.
const std::string BYTES = file_bytes::all_bytes(0);
const std::string HOST_BYTES = file_bytes::all_bytes(3);
const std::string MANY_LINES = many_lines();
// 300001 bytes: 200000 e's with a newline, then 100000 f's with none, so the text stops in the
// middle of a line.
const std::string ENDLESS_LINE = std::string(200000, 'e') + "\n" + std::string(100000, 'f');

// The strings are static because a reference to them is returned.
const std::string& old_local(adapter_system system) {
  static const std::string posix = "old\nfile\n", windows = "old\r\nfile\r\n";
  return system == adapter_system::POSIX ? posix : windows;
}

// For file_after::OLD the result is the caller's own string, so OLD must outlive the use of the
// reference; a temporary passed here would be gone after the full expression.
const std::string& bytes_after(file_after what, const std::string& old) {
  return what == file_after::MASTER_FILE ? BYTES : what == file_after::HOST_FILE ? HOST_BYTES : old;
}

// The Windows path also ends in a backslash. In a quoted Windows argument a backslash before the
// closing quote escapes that quote unless it is doubled, so this ending is a hard case of its own.
const std::string& config_path(adapter_system system) {
  static const std::string posix = "/etc/ssh cfg/config \"x\"",
                           windows = "C:\\ssh cfg\\config \"x\"\\";
  return system == adapter_system::POSIX ? posix : windows;
}

// One line for each 7000 bytes begun, named by its offset: 15000 bytes give pieces 0, 7000 and
// 14000, while 14000 give only 0 and 7000. Size 0 gives no text.
std::string piece_lines(size_t size) {
  std::string text;
  // The step must stay equal to the size of the pieces the double writes in slow mode, or the
  // expected messages no longer match.
  for (size_t at = 0; at < size; at += 7000)
    text += "piece " + std::to_string(at) + "\n";
  return text;
}

// Replaces the whole list, program name included. The expected host and command stay, so a row
// that names another host needs to_host() too.
adapter_case& adapter_case::with_args(std::vector<std::string> words) {
  args = std::move(words);
  return *this;
}

adapter_case& adapter_case::to_host(std::string name) {
  host = std::move(name);
  return *this;
}

adapter_case& adapter_case::with_config() {
  config = true;
  return *this;
}

adapter_case& adapter_case::without_sharing() {
  sharing = false;
  return *this;
}

// With the default empty text, ssh ends without a word.
adapter_case& adapter_case::ssh_ends(int status_of_ssh, const std::string& stderr_text) {
  return ssh_ends(status_of_ssh, stderr_text, stderr_text);
}

adapter_case& adapter_case::ssh_ends(int status_of_ssh, const std::string& posix,
                                     const std::string& windows) {
  ssh_status = status_of_ssh;
  ssh_stderr = {posix, windows};
  return *this;
}

// Names the file only. The row must expect its content itself, as with "many_lines" and
// MANY_LINES.
adapter_case& adapter_case::ssh_also_says(std::string file) {
  ssh_stderr_file = std::move(file);
  return *this;
}

// The double then also writes piece_lines() on standard error, so such a row expects that text for
// the size of its output.
adapter_case& adapter_case::in_pieces() {
  slow = true;
  return *this;
}

adapter_case& adapter_case::sending_a_byte_short() {
  short_download = true;
  return *this;
}

adapter_case& adapter_case::sending_more_than_listed() {
  long_download = true;
  return *this;
}

adapter_case& adapter_case::with_folder_at(std::string path) {
  folder_in_the_way = std::move(path);
  return *this;
}

adapter_case& adapter_case::ends(int adapter_status, const std::string& err_text) {
  return ends(adapter_status, err_text, err_text);
}

// The parameter is not called status as in the header, because that name would hide the member set
// here.
adapter_case& adapter_case::ends(int adapter_status, const std::string& posix,
                                 const std::string& windows) {
  status = adapter_status;
  err = {posix, windows};
  return *this;
}

adapter_case& adapter_case::prints(std::string bytes) {
  out = std::move(bytes);
  return *this;
}

// Changes only which file is looked at; the target that rcp is given comes from with_args().
adapter_case& adapter_case::into(std::string local_file) {
  local = std::move(local_file);
  return *this;
}

// Without MODE the mode is set back to 0 and not checked. Rows for a failed copy pass OLD with
// 0640, so the old file must keep its mode as well as its bytes.
adapter_case& adapter_case::local_becomes(file_after what, unsigned mode) {
  local_after = what;
  local_mode = mode;
  return *this;
}

adapter_case& adapter_case::host_file_becomes(file_after what) {
  host_after = what;
  return *this;
}

// Clears the other system's flag. Together with windows_only() it would leave a case that runs
// nowhere.
adapter_case& adapter_case::posix_only() {
  on_windows = false;
  return *this;
}

adapter_case& adapter_case::windows_only() {
  on_posix = false;
  return *this;
}

adapter_case& adapter_case::in_home() {
  home = true;
  return *this;
}

// An empty VALUE counts as not given, so this cannot ask for an empty TASKVANE_HOME.
adapter_case& adapter_case::with_home(std::string value) {
  home_as_given = std::move(value);
  return *this;
}

// Expects status 0 and no output until told otherwise, which is why rows that echo the input add
// prints(BYTES).
adapter_case rsh_case(std::string label) {
  adapter_case c;
  c.label = std::move(label);
  c.args = {"rsh", "node1", "cat", "-v", "'a b'"};
  c.host = "node1";
  c.command = same(ECHO);
  return c;
}

// The command holds the host's folder, the bare file name, the mode and the size, but not the
// master's folder. Rows that send /Taskvane/source.bin can therefore keep it.
adapter_case upload_case(std::string label) {
  adapter_case c;
  c.label = std::move(label);
  c.args = {"rcp", "-a", "source.bin", "node1:/temp/"};
  c.host = "node1";
  const long long size = static_cast<long long>(BYTES.size());
  c.command = {upload_command("/temp/", "source.bin", POSIX_SOURCE_MODE, size),
               upload_command("/temp/", "source.bin", WINDOWS_SOURCE_MODE, size)};
  return c;
}

// The command depends on the host's path alone, so rows may change the local target freely. A row
// that succeeds must say local_becomes(), since the default expects the old file.
adapter_case download_case(std::string label) {
  adapter_case c;
  c.label = std::move(label);
  c.args = {"rcp", "-b", "node1:/temp/outfile", "local.bin"};
  c.host = "node1";
  c.command = same(download_listing_last_command("/temp/outfile"));
  return c;
}

// Host and command stay empty, which means that no ssh may run.
adapter_case local_copy_case(std::string label) {
  adapter_case c;
  c.label = std::move(label);
  c.args = {"rcp", "-b", "source.bin", "local.bin"};
  return c;
}

adapter_case probe_case(std::string label) {
  adapter_case c;
  c.label = std::move(label);
  c.args = {"rcp", "--taskvane-adapter"};
  return c;
}

std::vector<adapter_case> cases_on(adapter_system system) {
  using after = file_after;
  // Shared by the short and the long download: either way the size differs from the listing and
  // the message is the same.
  const std::string incomplete = "rcp: node1:/temp/outfile: the copy is incomplete\n";
  // The setters return a reference to the temporary made by the kind function, which is copied
  // into the table before it ends. In the rows, status 255 is ssh's own failure: its message is
  // rewritten to name the host as given and ends in a plain newline on both systems. Other
  // statuses, such as 3, pass with their text unchanged, "\r\n" included.
  const std::vector<adapter_case> all = {
      rsh_case("rsh passes bytes and takes the pid line out").with_config().prints(BYTES),
      rsh_case("rsh passes the command's status and messages")
          .without_sharing()
          .ssh_ends(3, "cat: failed\n", "cat: failed\r\n")
          .ends(3, "cat: failed\n", "cat: failed\r\n")
          .prints(BYTES),
      rsh_case("rsh reads output and messages that come in pieces to their end")
          .in_pieces()
          .ends(0, piece_lines(BYTES.size()))
          .prints(BYTES)
          .posix_only(),
      rsh_case("rsh passes many lines of messages on whole")
          .ssh_ends(3)
          .ssh_also_says("many_lines")
          .ends(3, MANY_LINES)
          .prints(BYTES)
          .posix_only(),
      rsh_case("rsh passes an endless line of messages on whole")
          .ssh_also_says("endless_line")
          .ends(0, ENDLESS_LINE)
          .prints(BYTES)
          .posix_only(),
      rsh_case("rsh names the host as given when ssh gives up")
          .with_args({"rsh", "user@node3", "cat", "-v", "'a b'"})
          .to_host("user@node3")
          .ssh_ends(255, "ssh: connect to host 10.0.0.3 port 22: Connection refused\n",
                    "ssh: connect to host 10.0.0.3 port 22: Connection refused\r\n")
          .ends(255, "rsh: user@node3: Connection refused\n"),
      rsh_case("rsh says the connection was lost when ssh says nothing")
          .ssh_ends(255)
          .ends(255, "rsh: node1: connection lost\n"),
      upload_case("rcp uploads the bytes and the mode unchanged")
          .with_config()
          .host_file_becomes(after::MASTER_FILE),
      upload_case("rcp passes an upload's many messages on whole")
          .without_sharing()
          .ssh_also_says("many_lines")
          .ends(0, MANY_LINES)
          .host_file_becomes(after::MASTER_FILE)
          .posix_only(),
      upload_case("rcp names the host as given when an upload fails")
          .with_args({"rcp", "-b", "source.bin", "node2:/temp/"})
          .to_host("node2")
          .ssh_ends(255, "Host key verification failed.\n", "Host key verification failed.\r\n")
          .ends(255, "rcp: node2: Host key verification failed\n"),
      download_case("rcp downloads and replaces the target whole, with the host's mode")
          .with_config()
          .local_becomes(after::HOST_FILE, 0750),
      download_case("rcp reads a download and its messages that come in pieces to their end")
          .in_pieces()
          .ends(0, piece_lines(HOST_BYTES.size()))
          .local_becomes(after::HOST_FILE, 0750)
          .posix_only(),
      download_case("rcp passes a download's endless line of messages on whole")
          .without_sharing()
          .ssh_also_says("endless_line")
          .ends(0, ENDLESS_LINE)
          .local_becomes(after::HOST_FILE, 0750)
          .posix_only(),
      download_case("rcp downloads into a folder under the file's name")
          .with_args({"rcp", "-a", "node1:/temp/outfile", "sub"})
          .into("sub/outfile")
          .local_becomes(after::HOST_FILE, 0750),
      download_case("a download ssh gives up on keeps the old file")
          .with_args({"rcp", "-b", "node9:/temp/outfile", "local.bin"})
          .to_host("node9")
          .ssh_ends(255, "ssh: connect to host 10.0.0.9 port 22: Connection timed out\n",
                    "ssh: connect to host 10.0.0.9 port 22: Connection timed out\r\n")
          .ends(255, "rcp: node9: Connection timed out\n")
          .local_becomes(after::OLD, 0640),
      download_case("a download the host refuses keeps the old file")
          .ssh_ends(1, "rcp: /temp/outfile: not a regular file\n")
          .ends(1, "rcp: /temp/outfile: not a regular file\n")
          .local_becomes(after::OLD, 0640),
      download_case("a short download keeps the old file")
          .sending_a_byte_short()
          .ends(1, incomplete)
          .local_becomes(after::OLD, 0640),
      download_case("a download longer than its listing fails and keeps the old file")
          .sending_more_than_listed()
          .ends(1, incomplete)
          .local_becomes(after::OLD, 0640),
      download_case("a download whose target cannot take its name leaves nothing behind")
          .with_args({"rcp", "-b", "node1:/temp/outfile", "sub/"})
          .with_folder_at("sub/outfile")
          .ends(1, "rcp: sub/outfile: Is a directory\n", "rcp: sub/outfile: Permission denied\n")
          .local_becomes(after::OLD, 0640),
      local_copy_case("a local copy runs no ssh and replaces the target")
          .local_becomes(after::MASTER_FILE, 0751),
      local_copy_case("a local copy whose target cannot take its name leaves nothing behind")
          .with_args({"rcp", "-b", "source.bin", "sub/"})
          .with_folder_at("sub/source.bin")
          .ends(1, "rcp: sub/source.bin: Is a directory\n",
                "rcp: sub/source.bin: Permission denied\n")
          .local_becomes(after::OLD, 0640),
      // The master's folder, TASKVANE_HOME, is the test's: "/Taskvane/" names it.
      upload_case("rcp reads an upload's /Taskvane/ as TASKVANE_HOME's folder")
          .with_args({"rcp", "-a", "/Taskvane/source.bin", "node1:/temp/"})
          .in_home()
          .host_file_becomes(after::MASTER_FILE),
      download_case("rcp reads a download's /Taskvane/ as TASKVANE_HOME's folder")
          .with_args({"rcp", "-b", "node1:/temp/outfile", "/Taskvane/local.bin"})
          .in_home()
          .local_becomes(after::HOST_FILE, 0750),
      download_case("rcp downloads into /Taskvane/ under the file's name")
          .with_args({"rcp", "-b", "node1:/temp/outfile", "/Taskvane/sub/"})
          .in_home()
          .into("sub/outfile")
          .local_becomes(after::HOST_FILE, 0750),
      local_copy_case("a local copy reads both sides' /Taskvane/ as TASKVANE_HOME's folder")
          .with_args({"rcp", "-b", "/Taskvane/source.bin", "/Taskvane/local.bin"})
          .in_home()
          .local_becomes(after::MASTER_FILE, 0751),
      upload_case("a TASKVANE_HOME that is not absolute is refused before ssh runs")
          .with_args({"rcp", "-a", "/Taskvane/source.bin", "node1:/temp/"})
          .with_home("relative/home")
          .to_host("")
          .ends(2, "rcp: TASKVANE_HOME is not an absolute path: relative/home\n"),
      // On POSIX these are names of the current folder like any other.
      upload_case("on Windows rcp reads \\Taskvane\\ as TASKVANE_HOME's folder too")
          .with_args({"rcp", "-a", "\\Taskvane\\source.bin", "node1:/temp/"})
          .in_home()
          .host_file_becomes(after::MASTER_FILE)
          .windows_only(),
      download_case("on Windows rcp downloads into \\TASKVANE/ of any case")
          .with_args({"rcp", "-b", "node1:/temp/outfile", "\\TASKVANE/local.bin"})
          .in_home()
          .local_becomes(after::HOST_FILE)
          .windows_only(),
      probe_case("rcp says that it reads TASKVANE_HOME")
          .prints("taskvane-adapter 1 TASKVANE_HOME\n"),
      probe_case("rcp says so whether TASKVANE_HOME is set or not")
          .in_home()
          .prints("taskvane-adapter 1 TASKVANE_HOME\n"),
  };
  // Copies keep the table's order, and the result does not refer to the local table.
  std::vector<adapter_case> chosen;
  for (const adapter_case& c : all) {
    if (system == adapter_system::POSIX ? c.on_posix : c.on_windows)
      chosen.push_back(c);
  }
  return chosen;
}

}  // namespace adapter_cases
