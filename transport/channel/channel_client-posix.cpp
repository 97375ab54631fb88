// The adapters' side of a name's channel: finding its holder, or starting it, and
// one command's frames over its socket.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "agent/protocol.h"
#include "channel/channel.h"
#include "channel/channel_names.h"
#include "channel/channel_socket.h"
#include "platform/clock.h"
#include "platform/descriptor.h"
#include "ssh/own_program.h"
#include "ssh/ssh_process.h"
#include "ssh/ssh_reason.h"

namespace {

// A stopped command's group gets SIGKILL from the agent 2 s after END: its EXIT
// comes within this.
constexpr double END_WAIT_SECONDS = 3;
// Input read ahead of what the socket has taken.
constexpr size_t MAX_PENDING = size_t{256} * 1024;
// The agent's upload on a first start, beyond the login's own limits.
constexpr double UPLOAD_SECONDS = 60;
// The request's id on the socket; the holder gives it one of the agent's own.
constexpr uint32_t REQUEST_ID = 1;

enum class channel_state { NONE, OPEN, IN_USE };

bool file_there(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void pause_briefly() {
  const timespec t = {0, 10L * 1000 * 1000};
  nanosleep(&t, nullptr);
}

int connect_socket(const std::string& path) {
  sockaddr_un address = {};
  if (path.size() >= sizeof address.sun_path)
    return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string read_line_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return "";
  char text[1024];
  const long n = read_some(fd, text, sizeof text);
  close(fd);
  std::string line(text, n > 0 ? static_cast<size_t>(n) : 0);
  while (!line.empty() && line.back() == '\n')
    line.pop_back();
  return line;
}

// Starts the holder, handing it CLAIM, and waits for the end of its standard
// error, which it lets go of once the channel is up or given up.
void start_holder(const std::string& host, int claim) {
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(claim);
    return;
  }
  const long pid = start_own_program({CHANNEL_OPTION, host}, {-1, -1, err[1]}, claim);
  close(err[1]);
  close(claim);
  if (pid >= 0) {
    held_stderr held;
    drain_stderr(err[0], &held);
  }
  close(err[0]);
}

// HOST's channel: its socket in *FD, or the line of the lease that another
// master holds in *LINE.
channel_state open_channel(const ssh_settings& settings, const std::string& host, int* fd,
                           std::string* line) {
  const std::string folder =
      channel_folder(settings.control_dir, environment_value("TASKVANE_MASTER"));
  if (folder.empty() || !make_private_dir(folder, getuid()))
    return channel_state::NONE;
  const std::string base = channel_base(folder, settings.config, host);
  const double deadline =
      monotonic_now() + slot_wait_seconds(settings) + open_limit_seconds(settings) + UPLOAD_SECONDS;
  bool started = false;
  for (;;) {
    if (file_there(base + ".n"))
      return channel_state::NONE;
    if (file_there(base + ".u")) {
      *line = read_line_file(base + ".u");
      return line->empty() ? channel_state::NONE : channel_state::IN_USE;
    }
    *fd = connect_socket(base + ".s");
    if (*fd >= 0)
      return channel_state::OPEN;
    // The holder keeps the claim locked while it runs: free, none runs.
    const int claim = open((base + ".c").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (claim >= 0 && flock(claim, LOCK_EX | LOCK_NB) == 0) {
      if (started) {
        // This command's holder ended without a socket or a word.
        close(claim);
        return channel_state::NONE;
      }
      unlink((base + ".s").c_str());
      start_holder(host, claim);
      started = true;
      continue;
    }
    if (claim >= 0)
      close(claim);
    if (monotonic_now() >= deadline)
      return channel_state::NONE;
    pause_briefly();
  }
}

struct exchange_end {
  int status = 255;
  bool lost = false;
  std::string reason;  // an ERROR of the agent's, for the host's line
};

// The frames from the holder; true once the command's end has come.
bool take_frames(frame_reader* reader, const std::function<void(const char*, size_t)>& on_output,
                 held_stderr* held, exchange_end* end) {
  frame f;
  uint32_t too_long = 0;
  decode_status got;
  while ((got = next_frame(reader, &f, &too_long)) == decode_status::FRAME) {
    switch (static_cast<frame_kind>(f.kind)) {
      case frame_kind::OUTPUT:
        if (on_output)
          on_output(f.body.data(), f.body.size());
        else
          write_all(1, f.body.data(), f.body.size());
        break;
      case frame_kind::ERROR_OUTPUT:
        hold_stderr(held, f.body.data(), f.body.size());
        break;
      case frame_kind::EXIT: {
        exit_body e;
        if (!decode_exit(f.body, &e)) {
          end->lost = true;
          return true;
        }
        // A command ended by a signal: as ssh ends for it.
        end->status = e.signaled ? 255 : static_cast<int>(e.value);
        return true;
      }
      case frame_kind::ERROR: {
        error_body e;
        end->lost = true;
        if (decode_error(f.body, &e))
          end->reason = e.text;
        return true;
      }
      default:
        break;
    }
  }
  if (got == decode_status::TOO_LONG) {
    end->lost = true;
    return true;
  }
  return false;
}

exchange_end exchange(int fd, const std::vector<std::string>& words, int in,
                      const std::function<void(const char*, size_t)>& on_output,
                      held_stderr* held) {
  exchange_end end;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string out = encode_frame(frame_kind::RUN, REQUEST_ID, encode_words(words));
  bool in_open = in >= 0;
  if (!in_open)
    out += encode_frame(frame_kind::INPUT_END, REQUEST_ID, "");
  frame_reader reader;
  bool end_sent = false;
  double end_by = 0;
  const int wake = stop_signal_fd();
  std::string buffer(DATA_CHUNK, '\0');
  for (;;) {
    if (stop_signal() != 0 && !end_sent) {
      out += encode_frame(frame_kind::END, REQUEST_ID, "");
      end_sent = true;
      end_by = monotonic_now() + END_WAIT_SECONDS;
    }
    pollfd p[3];
    nfds_t n = 0;
    p[n++] = {fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
    const nfds_t in_at = in_open && out.size() < MAX_PENDING ? n++ : 0;
    if (in_at != 0)
      p[in_at] = {in, POLLIN, 0};
    const nfds_t wake_at = wake >= 0 && !end_sent ? n++ : 0;
    if (wake_at != 0)
      p[wake_at] = {wake, POLLIN, 0};
    int timeout = -1;
    if (end_sent) {
      const double left = end_by - monotonic_now();
      if (left <= 0) {
        end.lost = true;
        return end;
      }
      timeout = static_cast<int>(left * 1000) + 1;
    }
    if (poll(p, n, timeout) < 0) {
      if (errno == EINTR)
        continue;
      end.lost = true;
      return end;
    }
    if ((p[0].revents & POLLOUT) != 0 && !send_pending(fd, &out)) {
      end.lost = true;
      return end;
    }
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = read(fd, &buffer[0], buffer.size());
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        end.lost = true;
        return end;
      }
      if (got > 0) {
        feed_frames(&reader, buffer.data(), static_cast<size_t>(got));
        if (take_frames(&reader, on_output, held, &end))
          return end;
      }
    }
    if (in_at != 0 && (p[in_at].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const long got = read_some(in, &buffer[0], buffer.size());
      if (got > 0) {
        append_frame(&out, frame_kind::INPUT, REQUEST_ID, buffer.data(), static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        out += encode_frame(frame_kind::INPUT_END, REQUEST_ID, "");
        in_open = false;
      }
    }
    if (wake_at != 0 && (p[wake_at].revents & POLLIN) != 0) {
      char drained[64];
      if (read(wake, drained, sizeof drained) < 0) {
        // Another reader had it: the stop is noted all the same.
      }
    }
  }
}

}  // namespace

bool run_over_channel(const ssh_settings& settings, const char* tool, const std::string& host,
                      const std::vector<std::string>& words, int in,
                      const std::function<void(const char*, size_t)>& on_output, int* status) {
  if (!channel_wanted(environment_value("TASKVANE_AGENT")) ||
      settings.client != ssh_client::OPENSSH || settings.control_dir.empty())
    return false;
  int fd = -1;
  std::string line;
  switch (open_channel(settings, host, &fd, &line)) {
    case channel_state::NONE:
      return false;
    case channel_state::IN_USE: {
      const std::string text = host_failure_line(tool, host, line);
      write_all(2, text.data(), text.size());
      *status = 255;
      return true;
    }
    case channel_state::OPEN:
      break;
  }
  // The stop signals are noted, and wake the exchange, which ends the command.
  forward_signals_to(child_handle{});
  held_stderr held;
  const exchange_end end = exchange(fd, words, in, on_output, &held);
  close(fd);
  if (!end.lost) {
    // Stopped, the command's end is the stop's, as when ssh is told to stop.
    *status = report_ssh_end(tool, host, stop_signal() != 0 ? 255 : end.status, held);
    return true;
  }
  // The command's own words, then the host's line: a stop's, the agent's, or the
  // channel's end.
  write_all(2, held.text.data(), held.text.size());
  if (!end.reason.empty() && stop_signal() == 0) {
    const std::string text = host_failure_line(tool, host, end.reason);
    write_all(2, text.data(), text.size());
    *status = 255;
  } else {
    *status = report_ssh_end(tool, host, 255, held_stderr{});
  }
  return true;
}
