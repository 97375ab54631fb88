// rsh HOST COMMAND...
// Runs COMMAND on HOST with OpenSSH's ssh (or PuTTY's plink: ssh/plink.h).
// Standard input, standard output and the remote command's exit status pass
// through unchanged; 255 (or another status above zero) when the host cannot be
// used, with one line "rsh: HOST: REASON". Stopped by SIGHUP, SIGINT or SIGTERM, or
// killed, it has the command ended on the host too; so too when the master that
// started it goes (ssh/master_watch.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "platform/clock.h"
#include "platform/descriptor.h"
#include "ssh/follow_stderr.h"
#include "ssh/local_file.h"
#include "ssh/login_retry.h"
#include "ssh/master_watch.h"
#include "ssh/opening.h"
#include "ssh/operands.h"
#include "ssh/pid_marker.h"
#include "ssh/plink_share.h"
#include "ssh/remote_guard.h"
#include "ssh/remote_shell.h"
#include "ssh/ssh_options.h"
#include "ssh/ssh_process.h"

namespace {

// After a stop: how long the host's shell may take to tell its pid, if it has not
// yet; how long the guard may take to end the command there; then what is left of
// ssh's standard error. All well inside the 3 s a stopped command gets.
constexpr int MARKER_WAIT_MS = 500;
constexpr double GUARD_WAIT_SECONDS = 1.5;
constexpr int LAST_WORDS_MS = 300;

// Standard input that is a regular file goes inside the command, when it is no
// larger than the room for it (in_command_room) and neither is the command. Else
// COMMAND is the plain one and standard input is as it was, rewound to where it
// stood. False, with nothing read, when it is not such a file.
bool carry_input(const std::vector<std::string>& words, std::string* command, bool* rest_follows) {
  const command_room room = in_command_room();
  file_kind kind;
  source_file file;
  *command = marked_command(words);
  if (!describe_file(0, &kind, &file) || kind != file_kind::REGULAR || file.size > room.bytes)
    return false;
  // One byte more than the room: a file of exactly that size is told from one that
  // grew meanwhile.
  carried_input input;
  input.bytes.resize(static_cast<size_t>(room.bytes) + 1);
  size_t have = 0;
  long n = 1;
  while (have < input.bytes.size() &&
         (n = read_some(0, &input.bytes[have], input.bytes.size() - have)) > 0)
    have += static_cast<size_t>(n);
  input.bytes.resize(have);
  if (have == 0 && n < 0)
    return false;
  // It grew, or a read failed midway: ssh passes on the rest as usual.
  input.rest_follows = n != 0;
  const std::string carrying = marked_command(words, input, room.raw_bytes);
  if ((input.rest_follows || carrying.size() > room.command) &&
      rewind_by(0, static_cast<long long>(have)))
    return false;
  // Could it not be rewound, the bytes read go on as they are.
  *command = carrying;
  *rest_follows = input.rest_follows;
  return true;
}

// What ssh says on its standard error until its end, the pid marker taken out. A
// stop that comes meanwhile has the guard end the command on the host (remote_guard.h).
void follow_session(ssh_session* s, const opening_claim& opening) {
  // The pid marker is the host's shell, after the login: the slot goes then.
  bool ended = follow_stderr(s, true, -1, true);
  if (!ended && s->filter.pid != 0) {
    end_opening(opening);
    arm_guard(s->host, s->filter.pid, &s->guard);
  }
  if (!ended && stop_signal() == 0)
    ended = follow_stderr(s, true, -1, false);
  if (stop_signal() == 0) {
    dismiss_guard(&s->guard);
    return;
  }
  // Over a shared connection ssh's standard error stays open while the command
  // runs on the host: only bounded waits from here.
  if (!ended && s->filter.pid == 0)
    ended = follow_stderr(s, false, MARKER_WAIT_MS, true);
  // Started only now, not with every command: a spawn per command costs about a
  // millisecond, and the master gives a stopped command a grace before it forces
  // the rest of its group. In its own session the guard outlives that too.
  if (s->filter.pid != 0)
    start_guard(s->host, s->filter.pid, &s->guard);
  release_guard(&s->guard, GUARD_WAIT_SECONDS);
  if (!ended)
    follow_stderr(s, false, LAST_WORDS_MS, false);
}

// One start of ssh for COMMAND, to its end (after the one that opens HOST's shared
// connection, when it is the first: its status when it failed): ssh's exit status,
// or -1 when it could not start (said on standard error). S holds what it said, SECONDS how long it
// took from its start (not counting the wait for an opening slot).
int run_once(const ssh_settings& settings, const std::string& host, const std::string& command,
             bool input_carried, ssh_session* s, double* seconds) {
  opening_claim opening = begin_opening(settings, host);
  const int failed = open_shared_connection(&opening, settings, host, &s->held, seconds);
  if (failed != 0)
    return failed;
  // Read to its end, standard input would give ssh nothing more anyway: the null
  // device only spares it the read.
  const int in = input_carried ? open_null_device(false) : INHERIT;
  ssh_child ssh;
  const double started_at = monotonic_now();
  const bool started = start_child(client_argv(settings, host, {command}), in, INHERIT, &ssh);
  const int error = errno;
  if (in >= 0)
    close_descriptor(in);
  hand_over_opening(opening, settings, host, started ? static_cast<long>(ssh.process.id) : -1);
  if (!started) {
    std::fprintf(stderr, "rsh: cannot run %s: %s\n", client_name(settings),
                 error_text(error).c_str());
    return -1;
  }
  forward_signals_to(ssh.process);
  s->host = host;
  s->err_fd = ssh.err_fd;
  follow_session(s, opening);
  close_stderr(s);
  const int status = wait_child(ssh.process);
  forward_signals_to(child_handle{});
  end_opening(opening);
  *seconds = monotonic_now() - started_at;
  return status;
}

// Runs COMMAND on HOST, starting ssh again when a start was dropped before the
// login (login_retry.h); rsh's exit status.
int run_command(const ssh_settings& settings, const std::string& host, const std::string& command,
                bool input_carried) {
  login_retries retries = retries_for(settings);
  for (;;) {
    ssh_session s;
    double seconds = 0;
    const int status = run_once(settings, host, command, input_carried, &s, &seconds);
    if (status < 0)
      return 127;
    // Carried input whose rest follows was rewound or is not to be read again:
    // ssh took none of it before a login that never came.
    const bool answered = s.filter.pid != 0;
    if (!retry_after_pause(&retries, status, answered, s.held.text, seconds))
      return report_client_end(settings, "rsh", host, status,
                               answered ? host_side::ANSWERED : host_side::SILENT, s.held);
  }
}

}  // namespace

int main(int argc, char** argv) {
  prepare_standard_fds();
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.size() == 3 && words[0] == GUARD_OPTION)
    return run_guard(words[1], words[2]);
  if (words.size() == 2 && words[0] == UPSTREAM_OPTION)
    return run_upstream(words[1]);
  if (words.size() == 2 && words[0] == CHANNEL_OPTION)
    return run_channel_holder(words[1]);
  watch_master();
  rsh_args args;
  if (!parse_rsh_args(words, &args)) {
    std::fprintf(stderr, "usage: rsh HOST COMMAND...\n");
    return 2;
  }
  ssh_settings settings;
  if (!settings_from_environment("rsh", &settings))
    return 2;
  upstream_use use;
  std::string failure;
  if (!use_upstream(&settings, args.host, &use, &failure)) {
    const std::string line = plink_failure_line("rsh", args.host, failure);
    write_all(2, line.data(), line.size());
    return 255;
  }
  int over_channel = 0;
  if (run_over_channel(settings, "rsh", args.host, args.command, 0, nullptr, &over_channel))
    return over_channel;
  std::string command;
  bool rest_follows = false;
  const bool carried = carry_input(args.command, &command, &rest_follows);
  return run_command(settings, args.host, command, carried && !rest_follows);
}
