// Starting ssh as a child, holding what it writes on standard error until its exit
// status tells whether to pass that on unchanged or to say in one line why the host
// could not be used.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

constexpr int kInherit = -1;  // the child gets the adapter's own descriptor
constexpr int kPipe = -2;     // the child's standard output goes into a pipe

struct SshChild {
  pid_t pid = -1;
  int out_fd = -1;  // read end of its standard output, with kPipe
  int err_fd = -1;  // read end of its standard error, always
};

// Starts ARGV (argv[0] found on PATH) with IN and OUT as its standard input and
// output (a descriptor, kInherit or, for OUT, kPipe) and no other descriptor of
// ours. False with errno set when it cannot be started.
bool start_child(const std::vector<std::string>& argv, int in, int out, SshChild* child);

// Passes SIGHUP, SIGINT and SIGTERM on to PID, as they reached ssh itself when the
// adapters were ssh: the adapter goes on until ssh ends and then cleans up.
void forward_signals_to(pid_t pid);

// The last of those signals that came since forward_signals_to; 0 for none.
int stop_signal();

// A descriptor that becomes readable when one of them comes, for poll; -1 when
// none could be had.
int stop_signal_fd();

// Waits for PID; its exit status, 128 + N when signal N ended it.
int wait_child(pid_t pid);

// wait_child for at most SECONDS; false while PID still runs after them.
bool wait_child_for(pid_t pid, double seconds, int* status);

// ssh's standard error as it comes: a program on the host may write much, so only
// a tail is held and older whole lines are passed on as they age.
struct HeldStderr {
  std::string text;
};
void hold_stderr(HeldStderr* held, const char* bytes, size_t n);

// Reads FD to its end into HELD.
void drain_stderr(int fd, HeldStderr* held);

// After ssh ended with STATUS: the one failure line for 255, else the held text
// unchanged, on standard error. Returns STATUS.
int report_ssh_end(const char* tool, const std::string& host, int status, const HeldStderr& held);

// Writes all N bytes to FD; false on an error.
bool write_all(int fd, const char* bytes, size_t n);

// The text for ERROR, as strerror gives it.
std::string error_text(int error);

// Opens /dev/null on any of descriptors 0 to 2 that is closed, so that no pipe of
// ours can land there.
void open_standard_fds();
