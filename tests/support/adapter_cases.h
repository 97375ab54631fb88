// The cases of the adapters' tests against a fake ssh, one table for both
// systems (posix_adapters_test.cpp, windows_adapters_test.cpp): what rcp or rsh is
// asked, what the double of ssh does, and what must come of it. Each case starts
// from a named kind (rsh_case, upload_case, download_case, local_copy_case) and
// says only where it differs, with chained setters; a value that differs by system
// is given once per system.
#pragma once

#include <string>
#include <vector>

namespace adapter_cases {

enum class adapter_system { POSIX, WINDOWS };

// One value per system.
struct per_system {
  std::string posix;
  std::string windows;
  const std::string& on(adapter_system system) const {
    return system == adapter_system::POSIX ? posix : windows;
  }
};

// What a file of the test's folder holds afterwards.
enum class file_after {
  OLD,          // what it held before: OLD_LOCAL for the local file, HOST_BYTES for the host's
  MASTER_FILE,  // BYTES, the master's file
  HOST_FILE,    // HOST_BYTES, the host's file
};

extern const std::string BYTES;       // the master's file, and rsh's input
extern const std::string HOST_BYTES;  // the host's file
// More standard error than the adapters hold before they pass older lines on:
// many lines, and one line with no end at all. The test's folder has them as the
// files many_lines and endless_line.
extern const std::string MANY_LINES;
extern const std::string ENDLESS_LINE;
// The local file before a download, with the system's line ends.
const std::string& old_local(adapter_system system);
// The bytes a file holds afterwards: WHAT, with OLD for file_after::OLD.
const std::string& bytes_after(file_after what, const std::string& old);
// TASKVANE_SSH_CONFIG when a case sets it: a path of the system with blanks and quotes.
const std::string& config_path(adapter_system system);

struct adapter_case {
  std::string label;
  std::vector<std::string> args;  // args[0]: "rcp" or "rsh"
  std::string host;               // as ssh must get it; "" when no ssh may run
  per_system command;             // ssh's last argument
  bool config = false;            // TASKVANE_SSH_CONFIG set to config_path()
  // Connection sharing left on (POSIX; Windows has none, asked for or not).
  bool sharing = true;
  int ssh_status = 0;
  per_system ssh_stderr;
  std::string ssh_stderr_file;  // more of it: a file of the test's folder (POSIX)
  bool slow = false;            // the double's output in pieces (POSIX)
  bool short_download = false;  // the double sends a byte less than it listed
  bool long_download = false;   // the double sends more than it listed
  // A folder where the copy's target would be: sub/outfile, or sub/source.bin.
  std::string folder_in_the_way;
  int status = 0;                   // the adapter's
  per_system err;                   // its standard error
  std::string out;                  // its standard output
  std::string local = "local.bin";  // the local file a download writes
  file_after local_after = file_after::OLD;
  unsigned local_mode = 0;  // its mode afterwards; 0: not looked at (POSIX only)
  file_after host_after = file_after::OLD;
  bool on_windows = true;
  bool on_posix = true;
  // TASKVANE_HOME: the test's folder (in_home), or home_as_given when not "".
  bool home = false;
  std::string home_as_given;

  adapter_case& with_args(std::vector<std::string> words);
  adapter_case& to_host(std::string name);  // as ssh gets it
  adapter_case& with_config();
  adapter_case& without_sharing();
  // ssh ends with STATUS after writing STDERR, the same on both systems.
  adapter_case& ssh_ends(int status, const std::string& stderr_text = "");
  adapter_case& ssh_ends(int status, const std::string& posix, const std::string& windows);
  adapter_case& ssh_also_says(std::string file);
  adapter_case& in_pieces();
  adapter_case& sending_a_byte_short();
  adapter_case& sending_more_than_listed();
  adapter_case& with_folder_at(std::string path);
  // The adapter ends with STATUS, writing ERR on standard error.
  adapter_case& ends(int status, const std::string& err = "");
  adapter_case& ends(int status, const std::string& posix, const std::string& windows);
  adapter_case& prints(std::string bytes);
  adapter_case& into(std::string local_file);
  adapter_case& local_becomes(file_after what, unsigned mode = 0);
  adapter_case& host_file_becomes(file_after what);
  adapter_case& posix_only();
  adapter_case& windows_only();
  // TASKVANE_HOME names the test's folder, or is VALUE.
  adapter_case& in_home();
  adapter_case& with_home(std::string value);
};

// rsh node1 cat -v 'a b', which the double runs as echoing its input.
adapter_case rsh_case(std::string label);
// rcp -a source.bin node1:/temp/
adapter_case upload_case(std::string label);
// rcp -b node1:/temp/outfile local.bin
adapter_case download_case(std::string label);
// rcp -b source.bin local.bin: no ssh.
adapter_case local_copy_case(std::string label);
// The probe of the master outside /Taskvane: rcp --taskvane-adapter, no ssh.
adapter_case probe_case(std::string label);

// The table: the cases that run on SYSTEM.
std::vector<adapter_case> cases_on(adapter_system system);

// What the double writes on standard error between its pieces of output, in slow
// mode, for output of SIZE bytes.
std::string piece_lines(size_t size);

}  // namespace adapter_cases
