// Starting ssh as a child, holding what it writes on standard error until its exit
// status tells whether to pass that on unchanged or to say in one line why the host
// could not be used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ssh/plink.h"
#include "ssh/ssh_options.h"

constexpr int INHERIT = -1;  // the child gets the adapter's own descriptor
constexpr int PIPE = -2;     // the child's standard output goes into a pipe

// A child we started, read only by the -posix and -win32 files: its pid on POSIX,
// its process handle on Windows. Waiting for it to its end releases it.
struct child_handle {
  intptr_t id = -1;
};

struct ssh_child {
  child_handle process;
  int out_fd = -1;  // read end of its standard output, with kPipe
  int err_fd = -1;  // read end of its standard error, always
};

// Starts ARGV (argv[0] found on PATH) with IN and OUT as its standard input and
// output (a descriptor, kInherit or, for OUT, kPipe) and no other descriptor of
// ours. False with errno set when it cannot be started.
bool start_child(const std::vector<std::string>& argv, int in, int out, ssh_child* child);

// start_child, CHILD the leader of a session and process group of its own, with
// whatever it starts itself: for what may outlive the command, which the master
// ends with its group. POSIX only.
bool start_child_in_own_session(const std::vector<std::string>& argv, int in, int out,
                                ssh_child* child);

// From now on the stop signals, SIGHUP, SIGINT and SIGTERM, reach CHILD as they
// reached ssh itself when the adapters were ssh: the adapter goes on until ssh
// ends and then cleans up. On Windows ssh.exe shares our console and has its
// events already: they are only noted, as the signals they stand for
// (platform/console_event.h). A CHILD of id -1, between two starts of ssh: the
// signals are noted and reach nobody.
void forward_signals_to(child_handle child);

// The last of those signals that came since forward_signals_to; 0 for none.
int stop_signal();

// A descriptor that becomes readable when one of them comes, for poll; -1 when
// none could be had, and always on Windows, where none stands for a console event.
int stop_signal_fd();

// Waits for CHILD; its exit status: on POSIX 128 + N when signal N ended it, on
// Windows its exit code. 255 when it cannot be waited for.
int wait_child(child_handle child);

// wait_child for at most SECONDS; false while CHILD still runs after them.
bool wait_child_for(child_handle child, double seconds, int* status);

// ssh's standard error as it comes: a program on the host may write much, so only
// a tail is held and older whole lines are passed on as they age.
struct held_stderr {
  std::string text;
};
void hold_stderr(held_stderr* held, const char* bytes, size_t n);

// Reads FD to its end into HELD.
void drain_stderr(int fd, held_stderr* held);

// After ssh ended with STATUS: the one failure line for 255, else the held text
// unchanged, on standard error. Returns STATUS.
int report_ssh_end(const char* tool, const std::string& host, int status, const held_stderr& held);

// report_ssh_end for the client SETTINGS name. With plink, which ends with 1 for its
// own failures and with 128 + N when told to stop by signal N, a failure
// plink_gave_up tells from the host's SIDE, or a stop, is reported as ssh's 255.
int report_client_end(const ssh_settings& settings, const char* tool, const std::string& host,
                      int status, host_side side, const held_stderr& held);

// The text for ERROR, as strerror gives it.
std::string error_text(int error);

// Readies descriptors 0 to 2 for the adapter. On POSIX it opens the null device on
// any of them that is closed, so that no pipe of ours can land there and be taken
// for one. On Windows, where ssh.exe is given handles, not descriptors, it opens
// nothing and puts them in binary mode, so that bytes pass unchanged ("\n" is not
// made "\r\n").
void prepare_standard_fds();
