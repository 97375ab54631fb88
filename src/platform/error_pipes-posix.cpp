#include "platform/error_pipes.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/thread.h"

struct error_pipe {
  int fd = -1;      // the read end, non-blocking; -1 once every writer has closed it
  held_line held;   // the reading thread's alone
  std::string out;  // lines read and not yet passed on; the reading thread's alone
  std::atomic<command_stop> stop{command_stop::NONE};
  bool command_ended = false;  // under the reader's lock, as is drained
  bool drained = false;
  bool shared = false;  // written by every command that found no room for a pipe of its own
  error_label label;    // fixed once open
  error_tail tail;      // the reading thread's until drained, then end_error_pipe's
  command_errors* errors = nullptr;  // end_error_pipe's
  bool errors_wanted = false;        // fixed once open: it was given one
};

namespace {

// Descriptors kept free of pipes for the master's own files.
constexpr int SPARE_DESCRIPTORS = 256;
// What one read takes, and what a command that has ended may still have waiting.
constexpr size_t READ_SIZE = size_t{64} * 1024;
constexpr int MOST_READS_AT_END = 16;

struct pipe_reader {
  std::mutex lock;
  std::condition_variable drained;
  std::vector<std::shared_ptr<error_pipe>> pipes;
  int wake_read = -1, wake_write = -1;  // wakes the poll: a pipe added or ended
  thread_handle* thread = nullptr;
  bool taking = false;
  bool stopping = false;
  size_t room = 0;  // pipes that may be open at once
  // The pipe shared once room runs out, and its write end, kept open until the stop.
  std::shared_ptr<error_pipe> shared;
  int shared_write = -1;
  shown_line_of show = nullptr;
  bool stops_said = false;
  bool as_written = false;
  bool keep_tails = false;
  std::atomic<bool> all_stopped{false};
  // What reads go into: the reading thread's, then stop_error_pipes' once it ended.
  std::vector<char> buffer = std::vector<char>(READ_SIZE);
};

// One for the process, as its standard error is; never destroyed, as the console.
pipe_reader& reader() {
  static pipe_reader* one = new pipe_reader;
  return *one;
}

void wake(pipe_reader& r) {
  const char byte = 0;
  // Full means a wake is pending already.
  while (write(r.wake_write, &byte, 1) < 0 && errno == EINTR) {
  }
}

// Room for `wanted` pipes besides the spare descriptors: the soft limit is raised
// toward the hard one when below. Returns the pipes that fit.
size_t make_room(int wanted) {
  struct rlimit now;
  if (getrlimit(RLIMIT_NOFILE, &now) != 0)
    return 0;
  const rlim_t needed = static_cast<rlim_t>(wanted) + SPARE_DESCRIPTORS;
  if (now.rlim_cur != RLIM_INFINITY && now.rlim_cur < needed) {
    struct rlimit raised = now;
    raised.rlim_cur =
        now.rlim_max == RLIM_INFINITY ? needed : std::min<rlim_t>(needed, now.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
      now = raised;
  }
  if (now.rlim_cur == RLIM_INFINITY)
    return static_cast<size_t>(wanted);
  if (now.rlim_cur <= static_cast<rlim_t>(SPARE_DESCRIPTORS))
    return 0;
  return static_cast<size_t>(now.rlim_cur - SPARE_DESCRIPTORS);
}

void close_pipe(error_pipe* pipe, double now) {
  close(pipe->fd);
  pipe->fd = -1;
  take_held(&pipe->held, now, true, &pipe->out);
}

// One read; false when nothing was there.
bool read_once(pipe_reader& r, error_pipe* pipe, double now) {
  ssize_t n;
  while ((n = read(pipe->fd, r.buffer.data(), r.buffer.size())) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    if (r.as_written)
      console_pass_error(std::string_view(r.buffer.data(), static_cast<size_t>(n)));
    split_lines(&pipe->held, std::string_view(r.buffer.data(), static_cast<size_t>(n)), now,
                &pipe->out);
    return true;
  }
  if (n == 0 || errno != EAGAIN)
    close_pipe(pipe, now);  // every writer has closed it (or it failed: the same to us)
  return false;
}

// What an ended command wrote is all in the pipe by now: it is read, up to a
// bound (its children may write on without end), and its partial line goes too.
void drain(pipe_reader& r, error_pipe* pipe, double now) {
  for (int i = 0; i < MOST_READS_AT_END && pipe->fd >= 0 && read_once(r, pipe, now); ++i) {
  }
  take_held(&pipe->held, now, true, &pipe->out);
}

command_stop stop_of(const pipe_reader& r, const error_pipe& pipe) {
  const command_stop how = pipe.stop;
  if (how == command_stop::NONE && r.all_stopped && r.stops_said)
    return command_stop::ENDED;
  return how;
}

// Passes on what the pipes have read, in one write: whole lines alone.
void pass_on(const pipe_reader& r, const std::vector<std::shared_ptr<error_pipe>>& pipes) {
  std::string lines;
  for (const auto& pipe : pipes) {
    if (pipe->out.empty())
      continue;
    if (r.keep_tails && pipe->errors_wanted && !pipe->drained)
      add_to_tail(&pipe->tail, pipe->out);
    if (!r.as_written)
      lines += labelled_error_lines(shown_error_lines(pipe->out, stop_of(r, *pipe), r.show),
                                    pipe->label);
    pipe->out.clear();
  }
  if (!lines.empty())
    console_write_error(lines);
}

// A new pipe whose read end does not wait, or nullptr; *write_end is the other.
std::shared_ptr<error_pipe> make_pipe(pipe_reader& r, int* write_end, command_errors* errors) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    return nullptr;
  // Only the master's end reads without waiting: the command's writes block as
  // they would on the terminal.
  if (fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
    close(ends[0]);
    close(ends[1]);
    return nullptr;
  }
  auto pipe = std::make_shared<error_pipe>();
  pipe->fd = ends[0];
  if (errors) {
    pipe->errors = errors;
    pipe->errors_wanted = true;
    if (!r.as_written)
      pipe->label = errors->label;
  }
  pipe->held.mark_continued = !pipe->label.job.empty() || (r.keep_tails && errors);
  r.pipes.push_back(pipe);
  *write_end = ends[1];
  wake(r);
  return pipe;
}

void read_pipes(void* raw) {
  pipe_reader& r = *static_cast<pipe_reader*>(raw);
  std::vector<std::shared_ptr<error_pipe>> pipes, ended;
  std::vector<pollfd> polled;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(r.lock);
      if (r.stopping)
        return;
      pipes = r.pipes;
    }
    double due = -1;
    polled.assign(1, pollfd{r.wake_read, POLLIN, 0});
    for (const auto& pipe : pipes) {
      if (pipe->fd >= 0)
        polled.push_back(pollfd{pipe->fd, POLLIN, 0});
      const double until = held_until(pipe->held);
      if (until >= 0 && (due < 0 || until < due))
        due = until;
    }
    const int timeout =
        due < 0 ? -1 : static_cast<int>(std::ceil(std::max(due - monotonic_now(), 0.0) * 1000));
    if (poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR)
      return;  // cannot happen with these arguments; the pipes stay to stop_error_pipes
    if (polled[0].revents != 0) {
      char bytes[64];
      while (read(r.wake_read, bytes, sizeof bytes) > 0) {
      }
    }
    const double now = monotonic_now();
    size_t next = 1;
    for (const auto& pipe : pipes) {
      if (pipe->fd < 0)
        continue;
      if (polled[next++].revents != 0)
        read_once(r, pipe.get(), now);
    }
    ended.clear();
    {
      std::lock_guard<std::mutex> hold(r.lock);
      for (const auto& pipe : pipes) {
        if (pipe->command_ended && !pipe->drained)
          ended.push_back(pipe);
      }
    }
    for (const auto& pipe : ended)
      drain(r, pipe.get(), now);
    for (const auto& pipe : pipes)
      take_held(&pipe->held, now, pipe->fd < 0, &pipe->out);
    pass_on(r, pipes);
    std::lock_guard<std::mutex> hold(r.lock);
    for (const auto& pipe : ended)
      pipe->drained = true;
    if (!ended.empty())
      r.drained.notify_all();
    r.pipes.erase(std::remove_if(r.pipes.begin(), r.pipes.end(),
                                 [](const std::shared_ptr<error_pipe>& pipe) {
                                   return pipe->fd < 0 && pipe->drained;
                                 }),
                  r.pipes.end());
  }
}

}  // namespace

bool start_error_pipes(int commands_at_once, shown_line_of show, bool stops_said, bool as_written,
                       bool keep_tails) {
  pipe_reader& r = reader();
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  r.wake_read = ends[0];
  r.wake_write = ends[1];
  r.room = make_room(commands_at_once);
  r.show = show;
  r.stops_said = stops_said;
  r.as_written = as_written;
  r.keep_tails = keep_tails;
  r.stopping = false;
  r.all_stopped = false;
  r.thread = start_thread(read_pipes, &r);
  if (r.thread == nullptr) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  std::lock_guard<std::mutex> hold(r.lock);
  r.taking = true;
  return true;
}

void stop_error_pipes() {
  pipe_reader& r = reader();
  if (r.thread == nullptr)
    return;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    r.taking = false;
    r.stopping = true;
  }
  wake(r);
  join_thread(r.thread);
  r.thread = nullptr;
  if (r.shared_write >= 0)
    close(r.shared_write);
  r.shared_write = -1;
  r.shared = nullptr;
  // Only those that outlived their command, and the shared one, are left; their
  // readers are gone.
  std::vector<std::shared_ptr<error_pipe>> left;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    left.swap(r.pipes);
  }
  const double now = monotonic_now();
  for (const auto& pipe : left) {
    drain(r, pipe.get(), now);
    if (pipe->fd >= 0)
      close_pipe(pipe.get(), now);
  }
  pass_on(r, left);
  {
    std::lock_guard<std::mutex> hold(r.lock);
    for (const auto& pipe : left)
      pipe->drained = true;
  }
  r.drained.notify_all();
  close(r.wake_read);
  close(r.wake_write);
  r.wake_read = r.wake_write = -1;
}

std::shared_ptr<error_pipe> open_error_pipe(intptr_t* write_end, command_errors* errors) {
  *write_end = -1;
  pipe_reader& r = reader();
  std::lock_guard<std::mutex> hold(r.lock);
  if (!r.taking)
    return nullptr;
  int end = -1;
  if (r.pipes.size() < r.room) {
    std::shared_ptr<error_pipe> own = make_pipe(r, &end, errors);
    if (own) {
      *write_end = end;
      return own;
    }
  }
  // No room: the lines still go through the master, mixed with those of the
  // other commands in the same case.
  if (!r.shared) {
    r.shared = make_pipe(r, &r.shared_write, nullptr);
    if (!r.shared)
      return nullptr;
    r.shared->shared = true;
  }
  end = fcntl(r.shared_write, F_DUPFD_CLOEXEC, 0);
  if (end < 0)
    return nullptr;
  *write_end = end;
  return r.shared;
}

void note_command_stop(error_pipe* pipe, command_stop how) {
  if (pipe != nullptr && !pipe->shared)
    pipe->stop = how;
}

void note_all_commands_stopped() {
  reader().all_stopped = true;
}

void end_error_pipe(const std::shared_ptr<error_pipe>& pipe) {
  if (!pipe || pipe->shared)
    return;  // the shared pipe is read on until the stop
  pipe_reader& r = reader();
  std::unique_lock<std::mutex> hold(r.lock);
  pipe->command_ended = true;
  if (r.stopping)
    return;  // stop_error_pipes passes on what is left
  wake(r);
  r.drained.wait(hold, [&] { return pipe->drained; });
  if (pipe->errors)
    add_to_tail(&pipe->errors->tail, pipe->tail.text);
  pipe->errors = nullptr;
}
