// rcp -a|-b SOURCE DESTINATION
// Copies one file; SOURCE or DESTINATION may be HOST:PATH. -a and -b both copy the
// bytes unchanged. The copy replaces its target whole, with the source's mode
// bits: the bytes go to a temporary file beside it, renamed over it once complete.
// Exit status 0 when the copy succeeded, above zero when it failed; when ssh (or
// plink, ssh/plink.h) gives up on the host (255), one line "rcp: HOST: REASON".
// A local path beginning "/Taskvane/" is read as the master's folder's that
// TASKVANE_HOME names (ssh/home_path.h); "rcp --taskvane-adapter" says so.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "common/shown.h"
#include "platform/clock.h"
#include "platform/descriptor.h"
#include "ssh/home_path.h"
#include "ssh/local_file.h"
#include "ssh/login_retry.h"
#include "ssh/master_watch.h"
#include "ssh/opening.h"
#include "ssh/operands.h"
#include "ssh/plink_share.h"
#include "ssh/rcp_command.h"
#include "ssh/remote_shell.h"
#include "ssh/replace_file.h"
#include "ssh/ssh_options.h"
#include "ssh/ssh_process.h"

namespace {

int complain(const std::string& what, int error) {
  // The name as every line of the system shows one: nothing in it can change the
  // terminal or hide itself.
  std::fprintf(stderr, "rcp: %s: %s\n", shown(what).c_str(), error_text(error).c_str());
  return 1;
}

// NAME: the source's name as the command line gave it, before /Taskvane/ was read.
int copy_local(const std::string& source, const std::string& name, const location& to) {
  const std::string& destination = to.path;
  source_file in;
  if (!open_source(source, &in))
    return complain(source, errno);
  file_replacement r;
  std::string target = local_target(destination, name);
  if (!begin_replacement(target, to.followed, &r)) {
    int error = errno;
    close_descriptor(in.fd);
    return complain(target, error);
  }
  char buffer[65536];
  long n;
  while ((n = read_some(in.fd, buffer, sizeof buffer)) > 0) {
    if (!write_all(r.fd, buffer, static_cast<size_t>(n)))
      break;
  }
  int error = errno;
  close_descriptor(in.fd);
  if (n != 0) {
    abandon_replacement(&r);
    return complain(target, error);
  }
  if (!commit_replacement(&r, in.mode))
    return complain(target, errno);
  return 0;
}

// A small source's bytes, read to its end (one byte more than its size says
// when it grew). False when it cannot be read.
bool read_small(const source_file& in, std::string* bytes) {
  bytes->resize(static_cast<size_t>(in.size) + 1);
  size_t have = 0;
  long n = 1;
  while (have < bytes->size() && (n = read_some(in.fd, &(*bytes)[have], bytes->size() - have)) > 0)
    have += static_cast<size_t>(n);
  bytes->resize(have);
  return n >= 0;
}

int upload(const ssh_settings& settings, const std::string& source, const std::string& name,
           const location& to) {
  source_file in;
  if (!open_source(source, &in))
    return complain(source, errno);
  std::string command;
  std::string bytes;
  // A small file goes inside the command when its format leaves the command short
  // enough (in_command_room).
  const command_room room = in_command_room();
  const bool small = in.size <= room.bytes;
  // A file that changed its size meanwhile goes on standard input, which the host
  // checks against the size.
  if (small && read_small(in, &bytes) && static_cast<long long>(bytes.size()) == in.size)
    command = upload_command(to.path, name, upload_mode(in.mode), in.size, &bytes, room.raw_bytes);
  const bool inside = !command.empty() && command.size() <= room.command;
  if (inside) {
    close_descriptor(in.fd);
    in.fd = open_null_device(false);
    if (in.fd < 0)
      return complain("the null device", errno);
  } else {
    if (small) {
      // On standard input after all: from the start, in a file opened anew.
      close_descriptor(in.fd);
      if (!open_source(source, &in))
        return complain(source, errno);
    }
    command = upload_command(to.path, name, upload_mode(in.mode), in.size);
  }
  int over_channel = 0;
  if (run_over_channel(
          settings, "rcp", to.host, {command}, in.fd, [](const char*, size_t) {}, &over_channel)) {
    close_descriptor(in.fd);
    return over_channel;
  }
  login_retries retries = retries_for(settings);
  for (;;) {
    opening_claim opening = begin_opening(settings, to.host);
    held_stderr held;
    double seconds = 0;
    int status = open_shared_connection(&opening, settings, to.host, &held, &seconds);
    if (status != 0) {
      close_descriptor(in.fd);
    } else {
      int null_out = open_null_device(true);
      ssh_child ssh;
      const double started_at = monotonic_now();
      // A larger file is ssh's standard input itself: nothing of ours copies the bytes.
      bool started = start_child(client_argv(settings, to.host, {command}), in.fd,
                                 null_out >= 0 ? null_out : INHERIT, &ssh);
      hand_over_opening(opening, settings, to.host,
                        started ? static_cast<long>(ssh.process.id) : -1);
      int error = errno;
      close_descriptor(in.fd);
      if (null_out >= 0)
        close_descriptor(null_out);
      if (!started) {
        std::fprintf(stderr, "rcp: cannot run %s: %s\n", client_name(settings),
                     error_text(error).c_str());
        return 127;
      }
      forward_signals_to(ssh.process);
      drain_stderr(ssh.err_fd, &held);
      close_descriptor(ssh.err_fd);
      status = wait_child(ssh.process);
      forward_signals_to(child_handle{});
      end_opening(opening);
      seconds = monotonic_now() - started_at;
    }
    // No answer tells that the host's side began; closed before the login, it did
    // not, and the command replaces the target whole anyway. The bytes come anew.
    if (!retry_after_pause(&retries, status, false, held.text, seconds))
      return report_client_end(settings, "rcp", to.host, status, host_side::UNKNOWN, held);
    if (inside ? (in.fd = open_null_device(false)) < 0 : !open_source(source, &in))
      return complain(inside ? "the null device" : source, errno);
  }
}

// What ssh wrote into the temporary file: the bytes, then the listing's line, which
// is cut off. False when it is no whole download (*MESSAGE says why, empty when
// errno does).
bool finish_download(const file_replacement& r, unsigned* mode, const char** message) {
  long long total = 0;
  std::string tail;
  download_end end;
  *message = "";
  if (!read_temp_tail(r, DOWNLOAD_TAIL_ROOM, &total, &tail))
    return false;
  if (!read_download_end(tail, total, &end)) {
    *message = "the host's answer is not a file listing";
    return false;
  }
  if (end.received != end.size) {
    *message = "the copy is incomplete";
    return false;
  }
  *mode = end.mode;
  return cut_temp(r, end.size);
}

int download(const ssh_settings& settings, const location& from, const location& to) {
  const std::string& destination = to.path;
  std::string target = local_target(destination, base_name(from.path));
  file_replacement r;
  if (!begin_replacement(target, to.followed, &r))
    return complain(target, errno);
  login_retries retries = retries_for(settings);
  int status = 0;
  // Over the channel the bytes come in frames, written into the temporary file.
  int write_error = 0;
  const bool over_channel = run_over_channel(
      settings, "rcp", from.host, {download_listing_last_command(from.path)}, -1,
      [&](const char* bytes, size_t n) {
        if (write_error == 0 && !write_all(r.fd, bytes, n))
          write_error = errno != 0 ? errno : EIO;
      },
      &status);
  if (over_channel && status == 0 && write_error != 0) {
    abandon_replacement(&r);
    return complain(target, write_error);
  }
  for (; !over_channel;) {
    opening_claim opening = begin_opening(settings, from.host);
    held_stderr held;
    double seconds = 0;
    status = open_shared_connection(&opening, settings, from.host, &held, &seconds);
    if (status == 0) {
      int null_in = open_null_device(false);
      ssh_child ssh;
      const double started_at = monotonic_now();
      // ssh writes into the temporary file itself: nothing of ours copies the bytes.
      bool started =
          start_child(client_argv(settings, from.host, {download_listing_last_command(from.path)}),
                      null_in >= 0 ? null_in : INHERIT, r.fd, &ssh);
      hand_over_opening(opening, settings, from.host,
                        started ? static_cast<long>(ssh.process.id) : -1);
      int error = errno;
      if (null_in >= 0)
        close_descriptor(null_in);
      if (!started) {
        abandon_replacement(&r);
        std::fprintf(stderr, "rcp: cannot run %s: %s\n", client_name(settings),
                     error_text(error).c_str());
        return 127;
      }
      forward_signals_to(ssh.process);
      drain_stderr(ssh.err_fd, &held);
      close_descriptor(ssh.err_fd);
      status = wait_child(ssh.process);
      forward_signals_to(child_handle{});
      end_opening(opening);
      seconds = monotonic_now() - started_at;
      // A stop that came as ssh ended still stops the copy: the file does not land.
      if (status == 0 && stop_signal() != 0)
        status = 255;
    }
    // Any byte came from the host's shell, after the login. A start that was not
    // answered wrote none, so the file is still empty for the next.
    long long written = 0;
    std::string none;
    const bool answered = !read_temp_tail(r, 0, &written, &none) || written > 0;
    if (!retry_after_pause(&retries, status, answered, held.text, seconds)) {
      status = report_client_end(settings, "rcp", from.host, status,
                                 answered ? host_side::ANSWERED : host_side::UNKNOWN, held);
      break;
    }
  }
  unsigned mode = 0;
  const char* message = "";
  if (status != 0 || !finish_download(r, &mode, &message)) {
    const int error = errno;
    abandon_replacement(&r);
    if (status != 0)
      return status;
    if (message[0] == '\0')
      return complain(target, error);
    std::fprintf(stderr, "rcp: %s:%s: %s\n", from.host.c_str(), from.path.c_str(), message);
    return 1;
  }
  if (!commit_replacement(&r, mode))
    return complain(target, errno);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  prepare_standard_fds();
  if (argc == 3 && std::strcmp(argv[1], UPSTREAM_OPTION) == 0)
    return run_upstream(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], CHANNEL_OPTION) == 0)
    return run_channel_holder(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], HOME_OPTION) == 0)
    return write_all(1, HOME_ANSWER, std::strlen(HOME_ANSWER)) ? 0 : 1;
  watch_master();
  rcp_args args;
  std::string source_name;
  if (const int refused =
          read_rcp_command(std::vector<std::string>(argv + 1, argv + argc), &args, &source_name))
    return refused;
  const location& from = args.source;
  const location& to = args.destination;
  if (from.remote && to.remote) {
    std::fprintf(stderr, "rcp: one side of a copy must be local\n");
    return 2;
  }
  if (!from.remote && !to.remote)
    return copy_local(from.path, source_name, to);
  ssh_settings settings;
  if (!settings_from_environment("rcp", &settings))
    return 2;
  const std::string& host = to.remote ? to.host : from.host;
  upstream_use use;
  std::string failure;
  if (!use_upstream(&settings, host, &use, &failure)) {
    const std::string line = plink_failure_line("rcp", host, failure);
    write_all(2, line.data(), line.size());
    return 255;
  }
  if (to.remote)
    return upload(settings, from.path, source_name, to);
  return download(settings, from, to);
}
