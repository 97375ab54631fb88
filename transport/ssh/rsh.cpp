// rsh HOST COMMAND...
// Runs COMMAND on HOST with OpenSSH's ssh. Standard input, standard output and the
// remote command's exit status pass through unchanged; 255 (or another status above
// zero) when the host cannot be used, with one line "rsh: HOST: REASON". Stopped by
// SIGHUP, SIGINT or SIGTERM, or killed, it has the command ended on the host too.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ssh/operands.h"
#include "ssh/pid_marker.h"
#include "ssh/remote_guard.h"
#include "ssh/remote_shell.h"
#include "ssh/ssh_options.h"
#include "ssh/ssh_process.h"

namespace {

// After a stop: how long the host's shell may take to tell its pid, if it has not
// yet; how long the guard may take to end the command there; then what is left of
// ssh's standard error. All well inside the 3 s a stopped command gets.
constexpr int kMarkerWaitMs = 500;
constexpr double kGuardWaitSeconds = 1.5;
constexpr int kLastWordsMs = 300;

struct Session {
  std::string host;
  int err_fd = -1;
  MarkerFilter filter;
  HeldStderr held;
  Guard guard;
};

long long now_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads ssh's standard error into the session, starting the guard once the pid is
// known. Returns at its end (true), when a stop signal comes (with WATCH_STOP), when
// TIMEOUT_MS have passed (-1: never), or once the pid is known (with UNTIL_PID).
bool follow_stderr(Session* s, bool watch_stop, int timeout_ms, bool until_pid) {
  pollfd fds[2] = {{s->err_fd, POLLIN, 0}, {watch_stop ? stop_signal_fd() : -1, POLLIN, 0}};
  const long long deadline = now_ms() + timeout_ms;
  char buffer[4096];
  for (;;) {
    if (until_pid && s->filter.pid != 0)
      return false;
    long long left = timeout_ms < 0 ? -1 : deadline - now_ms();
    if (timeout_ms >= 0 && left <= 0)
      return false;
    int ready = poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return false;
    if (fds[1].revents != 0)
      return false;
    ssize_t n = read(s->err_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      end_stderr(&s->filter, &s->held);
      return true;
    }
    long known = s->filter.pid;
    take_stderr(&s->filter, buffer, static_cast<size_t>(n), &s->held);
    // Without a guard the command only goes unended on the host when stopped.
    if (known == 0 && s->filter.pid != 0)
      start_guard(s->host, s->filter.pid, &s->guard);
  }
}

}  // namespace

int main(int argc, char** argv) {
  open_standard_fds();
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.size() == 3 && words[0] == kGuardOption)
    return run_guard(words[1], words[2]);
  RshArgs args;
  if (!parse_rsh_args(words, &args)) {
    std::fprintf(stderr, "usage: rsh HOST COMMAND...\n");
    return 2;
  }
  SshSettings settings = settings_from_environment("rsh");
  SshChild ssh;
  if (!start_child(ssh_argv(settings, args.host, {marked_command(args.command)}), kInherit,
                   kInherit, &ssh)) {
    std::fprintf(stderr, "rsh: cannot run ssh: %s\n", error_text(errno).c_str());
    return 127;
  }
  forward_signals_to(ssh.pid);
  Session s;
  s.host = args.host;
  s.err_fd = ssh.err_fd;
  bool ended = follow_stderr(&s, true, -1, false);
  if (stop_signal() == 0) {
    dismiss_guard(&s.guard);
  } else {
    // Over a shared connection ssh's standard error stays open while the command
    // runs on the host: only bounded waits from here.
    if (!ended && s.filter.pid == 0)
      ended = follow_stderr(&s, false, kMarkerWaitMs, true);
    release_guard(&s.guard, kGuardWaitSeconds);
    if (!ended)
      follow_stderr(&s, false, kLastWordsMs, false);
  }
  close(s.err_fd);
  return report_ssh_end("rsh", args.host, wait_child(ssh.pid), s.held);
}
