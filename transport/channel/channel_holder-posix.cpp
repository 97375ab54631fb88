// A name's holder (channel.h): starts the agent over one ssh command, then relays
// the frames of the name's commands between its socket and the agent, each
// command under an id of the agent's own.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/protocol.h"
#include "channel/channel.h"
#include "channel/channel_names.h"
#include "channel/channel_socket.h"
#include "common/time_text.h"
#include "platform/clock.h"
#include "platform/descriptor.h"
#include "ssh/opening.h"
#include "ssh/ssh_process.h"
#include "ssh/ssh_reason.h"

namespace {

// The starter hands the holder the name's claim on this descriptor.
constexpr int CLAIM_FD = 3;
// The agent's copy on a host that has none, beyond the login's own limits.
constexpr double UPLOAD_SECONDS = 60;
// Bytes held for one side before the other is read no more.
constexpr size_t MAX_HELD = size_t{4} * 1024 * 1024;
constexpr int MAX_CLIENTS = 512;
// After the agent's input ends, how long it may take to end its groups.
constexpr double AGENT_END_SECONDS = 5;
// The id the adapters' side uses on the socket.
constexpr uint32_t REQUEST_ID = 1;

struct agent_link {
  ssh_child ssh;
  int to_agent = -1;
  frame_reader from_agent;
  std::string ssh_words;  // the tail of ssh's standard error
};

// The master that started this holder, from its marker "PID.START".
struct master_process {
  long pid = 0;
  std::string start;
};

std::string first_line(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "";
  char text[256];
  const long n = read_some(fd, text, sizeof text - 1);
  close(fd);
  std::string line(text, n > 0 ? static_cast<size_t>(n) : 0);
  const size_t end = line.find('\n');
  return end == std::string::npos ? line : line.substr(0, end);
}

// Field 22 of /proc/PID/stat, the start in clock ticks since boot; empty when
// the process is gone.
std::string start_of(long pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "";
  char text[1024];
  const long n = read_some(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0)
    return "";
  return start_field(std::string(text, static_cast<size_t>(n)));
}

bool master_runs(const master_process& master) {
  return master.pid > 1 && start_of(master.pid) == master.start;
}

// The master's start as the lease's line shows it.
std::string since_text(const std::string& start) {
  unsigned long long boot = 0;
  const int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::string text(16384, '\0');
    const long n = read_some(fd, &text[0], text.size());
    close(fd);
    const size_t at = n > 0 ? text.find("\nbtime ") : std::string::npos;
    if (at != std::string::npos)
      boot = std::strtoull(text.c_str() + at + 7, nullptr, 10);
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  const time_t when =
      static_cast<time_t>(boot + std::strtoull(start.c_str(), nullptr, 10) /
                                     static_cast<unsigned long long>(ticks > 0 ? ticks : 100));
  tm fields = {};
  localtime_r(&when, &fields);
  local_time t;
  t.year = fields.tm_year + 1900;
  t.month = fields.tm_mon;
  t.day = fields.tm_mday;
  t.weekday = fields.tm_wday;
  t.hour = fields.tm_hour;
  t.minute = fields.tm_min;
  t.second = fields.tm_sec;
  return format_time_text(t);
}

master_identity identity_of(const master_process& master) {
  master_identity who;
  utsname names;
  who.machine = uname(&names) == 0 ? names.nodename : "";
  who.boot = first_line("/proc/sys/kernel/random/boot_id");
  who.pid = std::to_string(master.pid);
  who.start = master.start;
  who.since = since_text(master.start);
  return who;
}

// PATH holding TEXT, whole or not at all.
void write_state(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return;
  const bool written = write_all(fd, text.data(), text.size());
  close(fd);
  if (!written || rename(temporary.c_str(), path.c_str()) != 0)
    unlink(temporary.c_str());
}

void end_link(agent_link* link) {
  if (link->to_agent >= 0)
    close(link->to_agent);
  link->to_agent = -1;
  int status;
  if (link->ssh.process.id > 0 && !wait_child_for(link->ssh.process, AGENT_END_SECONDS, &status)) {
    kill(static_cast<pid_t>(link->ssh.process.id), SIGTERM);
    wait_child(link->ssh.process);
  }
  if (link->ssh.out_fd >= 0)
    close(link->ssh.out_fd);
  if (link->ssh.err_fd >= 0)
    close(link->ssh.err_fd);
  link->ssh = ssh_child{};
}

// The name goes the usual way for the rest of the run: BASE.n says why.
int give_up(const std::string& base, agent_link* link, const std::string& reason) {
  write_state(base + ".n", reason + "\n");
  end_link(link);
  return 1;
}

void keep_words(agent_link* link) {
  char buffer[4096];
  const long n = read_some(link->ssh.err_fd, buffer, sizeof buffer);
  if (n > 0) {
    link->ssh_words.append(buffer, static_cast<size_t>(n));
    if (link->ssh_words.size() > 8192)
      link->ssh_words.erase(0, link->ssh_words.size() - 4096);
  } else if (n == 0) {
    close(link->ssh.err_fd);
    link->ssh.err_fd = -1;
  }
}

// Waits up to UNTIL for bytes from the agent's side into *BUFFER; false at its
// end or the deadline.
bool read_agent(agent_link* link, double until, std::string* buffer) {
  for (;;) {
    const double left = until - monotonic_now();
    if (left <= 0)
      return false;
    pollfd p[2] = {{link->ssh.out_fd, POLLIN, 0}, {link->ssh.err_fd, POLLIN, 0}};
    if (poll(p, link->ssh.err_fd >= 0 ? 2 : 1, static_cast<int>(left * 1000) + 1) < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if ((p[1].revents & (POLLIN | POLLHUP)) != 0)
      keep_words(link);
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char bytes[65536];
      const long n = read_some(link->ssh.out_fd, bytes, sizeof bytes);
      if (n <= 0)
        return false;
      buffer->append(bytes, static_cast<size_t>(n));
      return true;
    }
  }
}

std::string agent_path() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    return "";
  std::string path(self, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1) + "taskvane-agent";
}

bool read_whole(const std::string& path, std::string* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char buffer[65536];
  long n;
  while ((n = read_some(fd, buffer, sizeof buffer)) > 0)
    bytes->append(buffer, static_cast<size_t>(n));
  close(fd);
  return n == 0 && !bytes->empty();
}

enum class start_result { STARTED, IN_USE, FAILED };

// Starts the agent on HOST and has its hello: STARTED, IN_USE with the lease's
// line in *WHY, or FAILED with why in *WHY.
start_result start_agent(const ssh_settings& settings, const std::string& host,
                         const master_process& master, agent_link* link, std::string* why) {
  std::string agent;
  if (!read_whole(agent_path(), &agent)) {
    *why = "no taskvane-agent beside the adapters";
    return start_result::FAILED;
  }
  utsname names;
  if (uname(&names) != 0) {
    *why = "the local system's name is not known";
    return start_result::FAILED;
  }
  const std::string system = std::string(names.sysname) + " " + names.machine;
  const std::string command = agent_start_command(system, agent_hash(agent), agent.size());
  int to_agent[2];
  if (pipe2(to_agent, O_CLOEXEC) != 0) {
    *why = "no pipe: " + error_text(errno);
    return start_result::FAILED;
  }
  opening_claim opening = begin_opening(settings, host);
  held_stderr opened;
  double seconds = 0;
  // The name's shared connection first, as for any command.
  if (open_shared_connection(&opening, settings, host, &opened, &seconds) != 0) {
    close(to_agent[0]);
    close(to_agent[1]);
    *why = "no connection: " + failure_reason(opened.text);
    return start_result::FAILED;
  }
  const bool started =
      start_child(client_argv(settings, host, {command}), to_agent[0], PIPE, &link->ssh);
  close(to_agent[0]);
  link->to_agent = to_agent[1];
  hand_over_opening(opening, settings, host,
                    started ? static_cast<long>(link->ssh.process.id) : -1);
  if (!started) {
    end_opening(opening);
    *why = "cannot run ssh: " + error_text(errno);
    return start_result::FAILED;
  }
  const double until =
      monotonic_now() + slot_wait_seconds(settings) + open_limit_seconds(settings) + UPLOAD_SECONDS;
  std::string buffer;
  size_t line_end;
  for (;;) {
    while ((line_end = buffer.find('\n')) == std::string::npos) {
      if (!read_agent(link, until, &buffer)) {
        end_opening(opening);
        *why = "the agent did not start: " + failure_reason(link->ssh_words);
        return start_result::FAILED;
      }
    }
    end_opening(opening);
    const std::string line = buffer.substr(0, line_end);
    buffer.erase(0, line_end + 1);
    if (line == AGENT_STARTS)
      break;
    if (line == AGENT_SEND) {
      if (!write_all(link->to_agent, agent.data(), agent.size())) {
        *why = "the agent could not be sent: " + error_text(errno);
        return start_result::FAILED;
      }
      continue;
    }
    *why = line == AGENT_NOT_HERE
               ? "the host is no " + system + ", or the agent cannot be put there"
               : "the host's shell said: " + line;
    return start_result::FAILED;
  }
  hello_body hello;
  hello.silence_ms = static_cast<uint32_t>(settings.silence) * 1000;
  hello.heartbeat_ms = hello.silence_ms / 3;
  hello.master = identity_of(master);
  const std::string greeting = encode_frame(frame_kind::HELLO, 0, encode_hello(hello));
  if (!write_all(link->to_agent, greeting.data(), greeting.size())) {
    *why = "the agent ended before its hello";
    return start_result::FAILED;
  }
  feed_frames(&link->from_agent, buffer.data(), buffer.size());
  const double hello_by = monotonic_now() + open_limit_seconds(settings);
  for (;;) {
    frame f;
    uint32_t too_long = 0;
    const decode_status got = next_frame(&link->from_agent, &f, &too_long);
    if (got == decode_status::TOO_LONG) {
      *why = "the agent's answer is no frame";
      return start_result::FAILED;
    }
    if (got == decode_status::NEED_MORE) {
      buffer.clear();
      if (!read_agent(link, hello_by, &buffer)) {
        *why = "the agent ended before its hello: " + failure_reason(link->ssh_words);
        return start_result::FAILED;
      }
      feed_frames(&link->from_agent, buffer.data(), buffer.size());
      continue;
    }
    uint32_t version = 0;
    if (f.kind == static_cast<uint8_t>(frame_kind::HELLO) &&
        decode_hello_version(f.body, &version)) {
      if (version == PROTOCOL_VERSION)
        return start_result::STARTED;
      *why = "the agent speaks version " + std::to_string(version) + " of the protocol";
      return start_result::FAILED;
    }
    error_body error;
    if (f.kind == static_cast<uint8_t>(frame_kind::ERROR) && decode_error(f.body, &error)) {
      if (error.code == static_cast<uint32_t>(agent_error::IN_USE)) {
        *why = in_use_reason(error.holder);
        return start_result::IN_USE;
      }
      *why = "the agent refused: " + error.text;
      return start_result::FAILED;
    }
    *why = "the agent's answer is no hello";
    return start_result::FAILED;
  }
}

int listen_at(const std::string& path) {
  sockaddr_un address = {};
  if (path.size() >= sizeof address.sun_path)
    return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return -1;
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct client {
  int fd = -1;
  uint32_t id = 0;  // the agent's id for its request
  frame_reader in;
  std::string out;
  bool finished = false;  // its request's last frame is in OUT
};

bool last_frame(uint8_t kind) {
  return kind == static_cast<uint8_t>(frame_kind::EXIT) ||
         kind == static_cast<uint8_t>(frame_kind::DONE) ||
         kind == static_cast<uint8_t>(frame_kind::ERROR);
}

bool request_kind(uint8_t kind) {
  return kind >= static_cast<uint8_t>(frame_kind::RUN) &&
         kind <= static_cast<uint8_t>(frame_kind::END);
}

// A client's frames, under its id, to the agent; false when it broke the stream.
bool take_client(client* c, std::string* to_agent) {
  frame f;
  uint32_t too_long = 0;
  decode_status got;
  while ((got = next_frame(&c->in, &f, &too_long)) == decode_status::FRAME) {
    if (request_kind(f.kind))
      append_frame(to_agent, static_cast<frame_kind>(f.kind), c->id, f.body.data(), f.body.size());
  }
  return got != decode_status::TOO_LONG;
}

// The agent's frames to their clients; false when the channel's own error came.
bool take_agent(agent_link* link, std::vector<client>* clients) {
  frame f;
  uint32_t too_long = 0;
  decode_status got;
  while ((got = next_frame(&link->from_agent, &f, &too_long)) == decode_status::FRAME) {
    if (f.id == 0) {
      if (f.kind == static_cast<uint8_t>(frame_kind::ERROR))
        return false;
      continue;
    }
    for (client& c : *clients) {
      if (c.id != f.id || c.finished)
        continue;
      append_frame(&c.out, static_cast<frame_kind>(f.kind), REQUEST_ID, f.body.data(),
                   f.body.size());
      c.finished = last_frame(f.kind);
      break;
    }
  }
  return got != decode_status::TOO_LONG;
}

bool flush_pipe(int fd, std::string* out) {
  while (!out->empty()) {
    const ssize_t n = write(fd, out->data(), out->size());
    if (n < 0)
      return errno == EAGAIN || errno == EINTR;
    out->erase(0, static_cast<size_t>(n));
  }
  return true;
}

// Relays until the master has gone or the channel breaks.
void serve(const ssh_settings& settings, int listener, const master_process& master,
           agent_link* link, std::vector<client>* served) {
  fcntl(link->to_agent, F_SETFL, fcntl(link->to_agent, F_GETFL) | O_NONBLOCK);
  std::vector<client>& clients = *served;
  std::string to_agent;
  uint32_t next_id = 1;
  const double heartbeat = settings.silence / 3.0;
  double last_sent = monotonic_now();
  double last_heard = last_sent;
  double master_looked = last_sent;
  std::string buffer(65536, '\0');
  for (;;) {
    bool clients_full = false;
    for (const client& c : clients)
      clients_full = clients_full || c.out.size() > MAX_HELD;
    const double now = monotonic_now();
    // While a slow reader holds the agent's output back, the agent's silence is
    // ours: it does not count.
    if (clients_full)
      last_heard = now;
    if (now - last_heard > settings.silence)
      return;
    if (now - master_looked >= 1) {
      master_looked = now;
      if (!master_runs(master))
        return;
    }
    if (to_agent.empty() && now - last_sent >= heartbeat)
      to_agent = encode_frame(frame_kind::HEARTBEAT, 0, "");
    std::vector<pollfd> p;
    p.push_back({listener, static_cast<short>(clients.size() < MAX_CLIENTS ? POLLIN : 0), 0});
    p.push_back({link->ssh.out_fd, static_cast<short>(clients_full ? 0 : POLLIN), 0});
    p.push_back({link->to_agent, static_cast<short>(to_agent.empty() ? 0 : POLLOUT), 0});
    p.push_back({link->ssh.err_fd, POLLIN, 0});
    for (const client& c : clients) {
      short events = c.out.empty() ? 0 : POLLOUT;
      if (!c.finished && to_agent.size() < MAX_HELD)
        events |= POLLIN;
      p.push_back({c.fd, events, 0});
    }
    if (poll(p.data(), p.size(), 1000) < 0 && errno != EINTR)
      return;
    if ((p[3].revents & (POLLIN | POLLHUP)) != 0)
      keep_words(link);
    if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const long n = read_some(link->ssh.out_fd, &buffer[0], buffer.size());
      if (n <= 0)
        return;
      last_heard = monotonic_now();
      feed_frames(&link->from_agent, buffer.data(), static_cast<size_t>(n));
      if (!take_agent(link, &clients))
        return;
    }
    if ((p[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      if (!flush_pipe(link->to_agent, &to_agent))
        return;
      last_sent = monotonic_now();
    }
    std::vector<client> kept;
    for (size_t i = 0; i < clients.size(); ++i) {
      client& c = clients[i];
      const short events = p[4 + i].revents;
      bool gone = false;
      if ((events & POLLOUT) != 0 && !send_pending(c.fd, &c.out))
        gone = true;
      if (!gone && (events & (POLLIN | POLLHUP | POLLERR)) != 0 && !c.finished) {
        const ssize_t n = read(c.fd, &buffer[0], buffer.size());
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          gone = true;
        } else if (n > 0) {
          feed_frames(&c.in, buffer.data(), static_cast<size_t>(n));
          gone = !take_client(&c, &to_agent);
        }
      }
      if (gone && !c.finished)
        // Its command ends with it: an adapter that went without its EXIT.
        append_frame(&to_agent, frame_kind::END, c.id, "", 0);
      if (gone || (c.finished && c.out.empty()))
        close(c.fd);
      else
        kept.push_back(std::move(c));
    }
    clients.swap(kept);
    if ((p[0].revents & POLLIN) != 0) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        client c;
        c.fd = fd;
        c.id = next_id++;
        clients.push_back(std::move(c));
      }
    }
  }
}

}  // namespace

int run_channel_holder(const std::string& host) {
  signal(SIGPIPE, SIG_IGN);
  ssh_settings settings;
  if (fcntl(CLAIM_FD, F_SETFD, FD_CLOEXEC) != 0 || !settings_from_environment("rsh", &settings))
    return 2;
  const char* marker = environment_value("TASKVANE_MASTER");
  const std::string folder = channel_folder(settings.control_dir, marker);
  if (folder.empty())
    return 2;
  const std::string base = channel_base(folder, settings.config, host);
  master_process master;
  const char* dot = std::strchr(marker, '.');
  master.pid = std::strtol(marker, nullptr, 10);
  master.start = dot + 1;
  agent_link link;
  std::string why;
  switch (start_agent(settings, host, master, &link, &why)) {
    case start_result::FAILED:
      return give_up(base, &link, why);
    case start_result::IN_USE:
      write_state(base + ".u", why + "\n");
      end_link(&link);
      return 1;
    case start_result::STARTED:
      break;
  }
  const int listener = listen_at(base + ".s");
  if (listener < 0)
    return give_up(base, &link, "no socket: " + error_text(errno));
  // The starter reads to the end of this: the channel is up.
  const int null_err = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_err >= 0) {
    dup2(null_err, 2);
    close(null_err);
  }
  std::vector<client> clients;
  serve(settings, listener, master, &link, &clients);
  // No new command finds it; those under way see their ends.
  unlink((base + ".s").c_str());
  close(listener);
  for (const client& c : clients)
    close(c.fd);
  end_link(&link);
  return 0;
}
