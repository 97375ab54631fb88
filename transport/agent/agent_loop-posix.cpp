#include "agent/agent_loop.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/command_child.h"
#include "agent/lease.h"
#include "agent/protocol.h"
#include "agent/whole_file.h"
#include "platform/clock.h"

namespace {

// Output not yet taken by the master, and input not yet taken by a command,
// above which the agent reads no more of what would add to it.
constexpr size_t OUTPUT_HELD = size_t{4} * 1024 * 1024;
constexpr size_t INPUT_HELD = size_t{4} * 1024 * 1024;

// Bytes waiting to be written, taken from the front without moving the rest at
// every write.
struct byte_queue {
  std::string bytes;
  size_t start = 0;
};

size_t queued(const byte_queue& queue) {
  return queue.bytes.size() - queue.start;
}

void drop_front(byte_queue* queue, size_t count) {
  queue->start += count;
  if (queue->start == queue->bytes.size() || queue->start >= size_t{1024} * 1024) {
    queue->bytes.erase(0, queue->start);
    queue->start = 0;
  }
}

void clear_queue(byte_queue* queue) {
  queue->bytes.clear();
  queue->start = 0;
}

struct run_entry {
  uint32_t id = 0;
  command_child child;
  byte_queue to_child;
  bool input_ended = false;
  bool exited = false;
  exit_body end;
  bool reported = false;  // EXIT sent; kept only to be killed at kill_at
  bool ending = false;    // SIGTERM sent
  double kill_at = 0;
  bool killed = false;  // SIGKILL sent
};

struct write_entry {
  uint32_t id = 0;
  file_being_written file;
  bool failed = false;  // an error was sent: its INPUT is dropped until INPUT_END
};

struct read_entry {
  uint32_t id = 0;
  int fd = -1;
  uint64_t size = 0;
  uint64_t sent = 0;
};

enum class phase {
  HELLO,      // nothing but a hello is taken
  TAKE_OVER,  // the lease is held: nothing but TAKE_OVER is taken
  SERVING,
  CLOSING,  // ending the groups, then out
};

struct agent_state {
  phase now = phase::HELLO;
  int status = 0;
  frame_reader in;
  bool input_open = true;
  byte_queue out;
  bool output_broken = false;
  double give_up_at = 0;  // closing: the output still held then is dropped
  hello_body hello;
  lease_handle lease;
  std::string lease_folder;
  std::vector<run_entry> runs;
  std::vector<write_entry> writes;
  std::vector<read_entry> reads;
  double last_heard = 0;
  double last_sent = 0;
};

std::string error_words(int error) {
  char buffer[256];
  // The GNU strerror_r: it returns the text, in BUFFER or a static one.
  return strerror_r(error, buffer, sizeof buffer);
}

void send(agent_state* state, frame_kind kind, uint32_t id, const std::string& body) {
  append_frame(&state->out.bytes, kind, id, body.data(), body.size());
}

void send_error(agent_state* state, uint32_t id, agent_error code, int system_error,
                const std::string& text) {
  error_body error;
  error.code = static_cast<uint32_t>(code);
  error.system_error = static_cast<uint32_t>(system_error);
  error.text = system_error != 0 ? text + ": " + error_words(system_error) : text;
  send(state, frame_kind::ERROR, id, encode_error(error));
}

// Ends the groups still running and drops the files under way; the loop then
// goes on until the last group has had its SIGKILL.
void start_closing(agent_state* state, int status) {
  if (state->now == phase::CLOSING)
    return;
  state->now = phase::CLOSING;
  state->status = status;
  const double kill_at = monotonic_now() + END_GRACE_SECONDS;
  state->give_up_at = kill_at + 1;
  for (run_entry& run : state->runs) {
    if (!run.ending) {
      signal_group(run.child, false);
      run.ending = true;
      run.kill_at = kill_at;
    }
  }
  for (write_entry& write : state->writes)
    abandon_write(&write.file);
  state->writes.clear();
  for (read_entry& read : state->reads)
    close(read.fd);
  state->reads.clear();
}

bool id_in_use(const agent_state& state, uint32_t id) {
  for (const run_entry& run : state.runs) {
    if (run.id == id && !run.reported)
      return true;
  }
  for (const write_entry& write : state.writes) {
    if (write.id == id)
      return true;
  }
  for (const read_entry& read : state.reads) {
    if (read.id == id)
      return true;
  }
  return false;
}

run_entry* find_run(agent_state* state, uint32_t id) {
  for (run_entry& run : state->runs) {
    if (run.id == id && !run.reported)
      return &run;
  }
  return nullptr;
}

write_entry* find_write(agent_state* state, uint32_t id) {
  for (write_entry& write : state->writes) {
    if (write.id == id)
      return &write;
  }
  return nullptr;
}

void refuse_and_close(agent_state* state, agent_error code, const std::string& text) {
  send_error(state, 0, code, 0, text);
  start_closing(state, 2);
}

void send_in_use(agent_state* state, const master_identity& holder) {
  error_body in_use;
  in_use.code = static_cast<uint32_t>(agent_error::IN_USE);
  in_use.holder = holder;
  in_use.text = in_use_reason(holder);
  send(state, frame_kind::ERROR, 0, encode_error(in_use));
}

void answer_hello(agent_state* state) {
  hello_body mine;
  mine.master = this_agent();
  send(state, frame_kind::HELLO, 0, encode_hello(mine));
  state->now = phase::SERVING;
}

void take_hello(agent_state* state, const frame& request) {
  uint32_t version = 0;
  if (request.kind != static_cast<uint8_t>(frame_kind::HELLO) ||
      !decode_hello_version(request.body, &version)) {
    refuse_and_close(state, agent_error::NOT_HELLO,
                     "taskvane-agent: the first frame is not a hello");
    return;
  }
  if (version != PROTOCOL_VERSION) {
    refuse_and_close(state, agent_error::BAD_VERSION,
                     "taskvane-agent speaks version " + std::to_string(PROTOCOL_VERSION) +
                         " of the protocol, not " + std::to_string(version));
    return;
  }
  if (!decode_hello(request.body, &state->hello)) {
    refuse_and_close(state, agent_error::BAD_REQUEST, "taskvane-agent: the hello is not whole");
    return;
  }
  lease_record holder;
  int error = 0;
  std::string what;
  switch (
      take_lease(state->lease_folder, state->hello.master, &state->lease, &holder, &error, &what)) {
    case lease_result::TAKEN:
    case lease_result::SHARED:
      answer_hello(state);
      return;
    case lease_result::FAILED:
      send_error(state, 0, agent_error::CANNOT_LEASE, error, what);
      start_closing(state, 2);
      return;
    case lease_result::HELD:
      break;
  }
  send_in_use(state, holder.master);
  state->now = phase::TAKE_OVER;
}

void take_take_over(agent_state* state, const frame& request) {
  master_identity expected;
  if (request.kind != static_cast<uint8_t>(frame_kind::TAKE_OVER) ||
      !decode_identity(request.body, &expected)) {
    start_closing(state, 2);
    return;
  }
  lease_record holder;
  int error = 0;
  std::string what;
  switch (take_over_lease(state->lease_folder, expected, state->hello.master, &state->lease,
                          &holder, &error, &what)) {
    case lease_result::TAKEN:
    case lease_result::SHARED:
      answer_hello(state);
      return;
    case lease_result::FAILED:
      send_error(state, 0, agent_error::CANNOT_LEASE, error, what);
      break;
    case lease_result::HELD:
      send_in_use(state, holder.master);
      break;
  }
  start_closing(state, 2);
}

void take_run(agent_state* state, const frame& request) {
  std::vector<std::string> words;
  if (!decode_words(request.body, &words) || words.empty()) {
    send_error(state, request.id, agent_error::BAD_REQUEST, 0, "a command with no words");
    return;
  }
  run_entry run;
  run.id = request.id;
  const int error = start_command(command_line(words), &run.child);
  if (error != 0) {
    send_error(state, request.id, agent_error::CANNOT_START, error, "cannot run /bin/sh");
    return;
  }
  state->runs.push_back(run);
}

void take_input(agent_state* state, const frame& request, bool ended) {
  if (run_entry* run = find_run(state, request.id)) {
    if (run->input_ended)
      return;
    if (run->child.in_fd >= 0)
      run->to_child.bytes += request.body;
    run->input_ended = ended;
    return;
  }
  // Input for no request is input that came after its command's end, which
  // need not have read it: dropped, as a pipe's reader that has gone drops it.
  write_entry* write = find_write(state, request.id);
  if (write == nullptr)
    return;
  if (!write->failed && write->file.got + request.body.size() > write->file.size) {
    abandon_write(&write->file);
    send_error(state, request.id, agent_error::COUNT_MISMATCH, 0,
               "more bytes than the " + std::to_string(write->file.size) + " given for " +
                   write->file.path);
    write->failed = true;
  }
  if (!write->failed && !request.body.empty()) {
    const int error = write_part(&write->file, request.body.data(), request.body.size());
    if (error != 0) {
      abandon_write(&write->file);
      send_error(state, request.id, agent_error::CANNOT_WRITE, error,
                 "cannot write " + write->file.path);
      write->failed = true;
    }
  }
  if (!ended)
    return;
  if (!write->failed) {
    if (write->file.got != write->file.size) {
      abandon_write(&write->file);
      send_error(state, request.id, agent_error::COUNT_MISMATCH, 0,
                 std::to_string(write->file.got) + " bytes of the " +
                     std::to_string(write->file.size) + " given for " + write->file.path);
    } else if (const int error = finish_write(&write->file)) {
      send_error(state, request.id, agent_error::CANNOT_WRITE, error,
                 "cannot write " + write->file.path);
    } else {
      send(state, frame_kind::DONE, request.id, "");
    }
  }
  state->writes.erase(state->writes.begin() + (write - state->writes.data()));
}

void take_write(agent_state* state, const frame& request) {
  write_body body;
  if (!decode_write(request.body, &body)) {
    send_error(state, request.id, agent_error::BAD_REQUEST, 0, "a write with no path");
    return;
  }
  write_entry write;
  write.id = request.id;
  const int error =
      start_write(body, std::to_string(getpid()) + "-" + std::to_string(request.id), &write.file);
  if (error != 0) {
    // Its INPUT still comes, and is dropped.
    send_error(state, request.id, agent_error::CANNOT_WRITE, error, "cannot write " + body.path);
    write.file.path = body.path;
    write.failed = true;
  }
  state->writes.push_back(write);
}

void take_read(agent_state* state, const frame& request) {
  std::string path;
  if (!decode_path(request.body, &path)) {
    send_error(state, request.id, agent_error::BAD_REQUEST, 0, "a read with no path");
    return;
  }
  read_entry read;
  read.id = request.id;
  const int error = open_read(path, &read.fd, &read.size);
  if (error != 0) {
    send_error(state, request.id, agent_error::CANNOT_READ, error, "cannot read " + path);
    return;
  }
  send(state, frame_kind::SIZE, request.id, encode_size(read.size));
  state->reads.push_back(read);
}

void take_end(agent_state* state, const frame& request) {
  run_entry* run = find_run(state, request.id);
  if (run == nullptr) {
    send_error(state, request.id, agent_error::UNKNOWN_ID, 0, "no command of that id");
    return;
  }
  if (!run->ending) {
    signal_group(run->child, false);
    run->ending = true;
    run->kill_at = monotonic_now() + END_GRACE_SECONDS;
  }
}

void take_frame(agent_state* state, const frame& request) {
  if (state->now == phase::HELLO) {
    take_hello(state, request);
    return;
  }
  if (state->now == phase::TAKE_OVER) {
    if (request.kind != static_cast<uint8_t>(frame_kind::HEARTBEAT))
      take_take_over(state, request);
    return;
  }
  if (state->now != phase::SERVING)
    return;
  const bool needs_new_id = request.kind == static_cast<uint8_t>(frame_kind::RUN) ||
                            request.kind == static_cast<uint8_t>(frame_kind::WRITE) ||
                            request.kind == static_cast<uint8_t>(frame_kind::READ);
  if (needs_new_id && request.id == 0) {
    send_error(state, 0, agent_error::BAD_REQUEST, 0, "request id 0 is the channel's");
    return;
  }
  if (needs_new_id && id_in_use(*state, request.id)) {
    send_error(state, request.id, agent_error::ID_IN_USE, 0, "a request of that id is going on");
    return;
  }
  switch (static_cast<frame_kind>(request.kind)) {
    case frame_kind::HEARTBEAT:
      return;
    case frame_kind::RUN:
      take_run(state, request);
      return;
    case frame_kind::INPUT:
      take_input(state, request, false);
      return;
    case frame_kind::INPUT_END:
      take_input(state, request, true);
      return;
    case frame_kind::WRITE:
      take_write(state, request);
      return;
    case frame_kind::READ:
      take_read(state, request);
      return;
    case frame_kind::END:
      take_end(state, request);
      return;
    default:
      send_error(state, request.id, agent_error::UNKNOWN_KIND, 0,
                 "unknown request kind " + std::to_string(request.kind));
      return;
  }
}

void read_input(agent_state* state) {
  char buffer[65536];
  const ssize_t n = read(0, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN))
    return;
  if (n <= 0) {
    state->input_open = false;
    start_closing(state, state->now == phase::CLOSING ? state->status : 0);
    return;
  }
  state->last_heard = monotonic_now();
  feed_frames(&state->in, buffer, static_cast<size_t>(n));
  for (;;) {
    frame request;
    uint32_t too_long = 0;
    const decode_status status = next_frame(&state->in, &request, &too_long);
    if (status == decode_status::NEED_MORE)
      return;
    if (status == decode_status::TOO_LONG) {
      send_error(state, 0, agent_error::TOO_LONG, 0,
                 "a frame of " + std::to_string(too_long) + " bytes is over the limit of " +
                     std::to_string(MAX_FRAME_BODY));
      start_closing(state, 2);
      // Nothing more of the stream can be read as frames.
      state->input_open = false;
      return;
    }
    take_frame(state, request);
    if (state->now == phase::CLOSING)
      return;
  }
}

void write_output(agent_state* state) {
  const ssize_t n = write(1, state->out.bytes.data() + state->out.start, queued(state->out));
  if (n < 0 && (errno == EINTR || errno == EAGAIN))
    return;
  if (n <= 0) {
    // The master is gone: what it would have read goes nowhere.
    state->output_broken = true;
    clear_queue(&state->out);
    start_closing(state, state->status);
    return;
  }
  drop_front(&state->out, static_cast<size_t>(n));
  state->last_sent = monotonic_now();
}

// What one stream of a command has, as a frame of KIND; closed at its end.
void read_stream(agent_state* state, run_entry* run, int* fd, frame_kind kind) {
  char buffer[DATA_CHUNK];
  const ssize_t n = read(*fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN))
    return;
  if (n <= 0) {
    close_stream(fd);
    return;
  }
  append_frame(&state->out.bytes, kind, run->id, buffer, static_cast<size_t>(n));
}

void feed_child(run_entry* run) {
  while (queued(run->to_child) > 0) {
    const ssize_t n = write(run->child.in_fd, run->to_child.bytes.data() + run->to_child.start,
                            queued(run->to_child));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN)
      return;
    if (n <= 0) {
      // The command no longer reads its input: the rest is dropped, as a pipe
      // would.
      clear_queue(&run->to_child);
      close_stream(&run->child.in_fd);
      return;
    }
    drop_front(&run->to_child, static_cast<size_t>(n));
  }
}

// Sends a file's next bytes, or its end; false once it is done with.
bool send_file_part(agent_state* state, size_t index) {
  read_entry& read_file = state->reads[index];
  char buffer[DATA_CHUNK];
  const uint64_t left = read_file.size - read_file.sent;
  ssize_t n = 0;
  if (left > 0) {
    n = read(read_file.fd, buffer, static_cast<size_t>(std::min<uint64_t>(left, sizeof buffer)));
    if (n < 0 && errno == EINTR)
      return true;
  }
  if (n < 0 || (n == 0 && left > 0)) {
    send_error(state, read_file.id, agent_error::CANNOT_READ, n < 0 ? errno : 0,
               "the file ended before its size");
  } else if (n > 0) {
    append_frame(&state->out.bytes, frame_kind::OUTPUT, read_file.id, buffer,
                 static_cast<size_t>(n));
    read_file.sent += static_cast<uint64_t>(n);
    return true;
  } else {
    send(state, frame_kind::DONE, read_file.id, "");
  }
  close(read_file.fd);
  state->reads.erase(state->reads.begin() + static_cast<long>(index));
  return false;
}

// What each command has come to: its EXIT once it has ended and both its
// streams are read to their end; its release once it has also had its last
// signal.
void settle_runs(agent_state* state, double now) {
  for (size_t i = 0; i < state->runs.size();) {
    run_entry& run = state->runs[i];
    if (run.child.in_fd >= 0 && run.input_ended && queued(run.to_child) == 0)
      close_stream(&run.child.in_fd);
    if (!run.exited && command_ended(run.child, &run.end)) {
      run.exited = true;
      close_stream(&run.child.pid_fd);
    }
    if (run.exited && !run.reported && run.child.out_fd < 0 && run.child.err_fd < 0) {
      send(state, frame_kind::EXIT, run.id, encode_exit(run.end));
      run.reported = true;
    }
    if (run.ending && now >= run.kill_at) {
      signal_group(run.child, true);
      run.ending = false;
      run.killed = true;
    }
    // Closing, a killed command's streams are not waited for: the master may
    // read no more, and a program outside the group may hold them.
    if (state->now == phase::CLOSING && run.killed && run.exited && !run.reported) {
      send(state, frame_kind::EXIT, run.id, encode_exit(run.end));
      run.reported = true;
    }
    const bool done = run.reported && !run.ending;
    if (done) {
      release_command(&run.child);
      state->runs.erase(state->runs.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

int open_stop_signals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
    sigaddset(&stops, signal_number);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  return signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace

int serve_agent() {
  agent_state state;
  state.lease_folder = lease_folder();
  const int stops = open_stop_signals();
  fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
  state.last_heard = state.last_sent = monotonic_now();
  std::vector<pollfd> fds;
  for (;;) {
    const double now = monotonic_now();
    settle_runs(&state, now);
    // A master that reads no more is not waited for past the groups' grace.
    if (state.now == phase::CLOSING && now >= state.give_up_at)
      clear_queue(&state.out);
    if (state.now == phase::CLOSING && state.runs.empty() &&
        (queued(state.out) == 0 || state.output_broken))
      break;
    if (state.now == phase::SERVING && state.hello.heartbeat_ms > 0 &&
        now - state.last_sent >= state.hello.heartbeat_ms / 1000.0 && queued(state.out) == 0)
      send(&state, frame_kind::HEARTBEAT, 0, "");
    if (state.now == phase::SERVING && state.hello.silence_ms > 0 &&
        now - state.last_heard >= state.hello.silence_ms / 1000.0)
      start_closing(&state, 0);
    const bool room = queued(state.out) < OUTPUT_HELD;
    size_t input_held = 0;
    for (const run_entry& run : state.runs)
      input_held = std::max(input_held, queued(run.to_child));

    fds.clear();
    const bool reading_input = state.input_open && room && input_held < INPUT_HELD;
    // A master the agent does not read from is not the one falling silent.
    if (!reading_input)
      state.last_heard = now;
    fds.push_back({reading_input ? 0 : -1, POLLIN, 0});
    fds.push_back({queued(state.out) > 0 && !state.output_broken ? 1 : -1, POLLOUT, 0});
    fds.push_back({stops, POLLIN, 0});
    bool waiting_by_clock = false;
    for (const run_entry& run : state.runs) {
      fds.push_back({room ? run.child.out_fd : -1, POLLIN, 0});
      fds.push_back({room ? run.child.err_fd : -1, POLLIN, 0});
      fds.push_back({queued(run.to_child) > 0 ? run.child.in_fd : -1, POLLOUT, 0});
      fds.push_back({run.exited ? -1 : run.child.pid_fd, POLLIN, 0});
      if (!run.exited && run.child.pid_fd < 0)
        waiting_by_clock = true;
    }
    // The poll waits for the next thing due by the clock: a kill, a
    // heartbeat, the master's silence, or (without pidfd) a command's end.
    double wait = -1;
    const auto due = [&](double at) {
      const double in = std::max(0.0, at - now);
      wait = wait < 0 ? in : std::min(wait, in);
    };
    for (const run_entry& run : state.runs) {
      if (run.ending)
        due(run.kill_at);
    }
    if (state.now == phase::SERVING && state.hello.heartbeat_ms > 0 && queued(state.out) == 0)
      due(state.last_sent + state.hello.heartbeat_ms / 1000.0);
    if (state.now == phase::SERVING && state.hello.silence_ms > 0)
      due(state.last_heard + state.hello.silence_ms / 1000.0);
    if (state.now == phase::CLOSING && queued(state.out) > 0)
      due(state.give_up_at);
    if (waiting_by_clock)
      due(now + 0.05);
    if (room && !state.reads.empty())
      wait = 0;
    const int timeout = wait < 0 ? -1 : static_cast<int>(wait * 1000) + 1;
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      // Nothing can be waited for any more: every group is ended at once.
      for (run_entry& run : state.runs) {
        signal_group(run.child, true);
        release_command(&run.child);
      }
      state.runs.clear();
      break;
    }

    if (!reading_input)
      state.last_heard = monotonic_now();
    if (fds[2].revents != 0) {
      signalfd_siginfo info;
      while (read(stops, &info, sizeof info) > 0) {
      }
      start_closing(&state, 0);
    }
    if (fds[1].revents != 0)
      write_output(&state);
    for (size_t i = 0; i < state.runs.size(); ++i) {
      run_entry& run = state.runs[i];
      const pollfd* mine = &fds[3 + 4 * i];
      if (mine[0].revents != 0 && run.child.out_fd >= 0)
        read_stream(&state, &run, &run.child.out_fd, frame_kind::OUTPUT);
      if (mine[1].revents != 0 && run.child.err_fd >= 0)
        read_stream(&state, &run, &run.child.err_fd, frame_kind::ERROR_OUTPUT);
      if (mine[2].revents != 0 && run.child.in_fd >= 0)
        feed_child(&run);
    }
    // New commands join the list only after the streams of the old are read:
    // the descriptors above stay in step with it.
    if (fds[0].revents != 0)
      read_input(&state);
    for (size_t i = 0; i < state.reads.size() && queued(state.out) < OUTPUT_HELD;) {
      if (send_file_part(&state, i))
        ++i;
    }
  }
  for (write_entry& write : state.writes)
    abandon_write(&write.file);
  return state.status;
}
