// The reader of the commands' standard error, alike on every system: which pipe a
// command gets, what becomes of what it writes and when. The pipes, their reads
// and the wait for them are the system's (error_pipes_os.h).
#include "platform/error_pipes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/error_pipes_os.h"
#include "platform/thread.h"

struct error_pipe {
  intptr_t read_end = NO_END;  // never waits; NO_END once every writer has closed it
  held_line held;              // the reading thread's alone
  std::string out;             // lines read and not yet passed on; the reading thread's alone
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

// What one read takes, and what a command that has ended may still have waiting.
constexpr size_t READ_SIZE = size_t{64} * 1024;
constexpr int MOST_READS_AT_END = 16;

using pipe_list = std::vector<std::shared_ptr<error_pipe>>;

struct pipe_reader {
  std::mutex lock;
  std::condition_variable drained;
  pipe_list pipes;
  pipe_wake* wake = nullptr;
  thread_handle* thread = nullptr;
  bool taking = false;
  bool stopping = false;
  size_t room = 0;  // pipes that may be open at once
  // The pipe shared once room runs out, and its write end, kept open until the stop.
  std::shared_ptr<error_pipe> shared;
  intptr_t shared_write = NO_END;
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

void close_pipe(error_pipe* pipe, double now) {
  close_end(pipe->read_end);
  pipe->read_end = NO_END;
  take_held(&pipe->held, now, true, &pipe->out);
}

// One read; false when nothing was there.
bool read_once(pipe_reader& r, error_pipe* pipe, double now) {
  const long n = read_pipe(pipe->read_end, r.buffer.data(), r.buffer.size());
  if (n > 0) {
    const std::string_view bytes(r.buffer.data(), static_cast<size_t>(n));
    if (r.as_written)
      console_pass_error(bytes);
    split_lines(&pipe->held, bytes, now, &pipe->out);
    return true;
  }
  if (n < 0)
    close_pipe(pipe, now);
  return false;
}

// What an ended command wrote is all in the pipe by now: it is read, up to a
// bound (what it left running may write on without end), and its partial line
// goes too.
void drain(pipe_reader& r, error_pipe* pipe, double now) {
  for (int i = 0; i < MOST_READS_AT_END && pipe->read_end != NO_END && read_once(r, pipe, now);
       ++i) {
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
void pass_on(const pipe_reader& r, const pipe_list& pipes) {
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

// A new pipe, or nullptr; *write_end is the command's end.
std::shared_ptr<error_pipe> make_pipe(pipe_reader& r, intptr_t* write_end, command_errors* errors) {
  intptr_t read_end = NO_END;
  if (!open_pipe(&read_end, write_end))
    return nullptr;
  auto pipe = std::make_shared<error_pipe>();
  pipe->read_end = read_end;
  if (errors) {
    pipe->errors = errors;
    pipe->errors_wanted = true;
    if (!r.as_written)
      pipe->label = errors->label;
  }
  pipe->held.mark_continued = !pipe->label.job.empty() || (r.keep_tails && errors);
  r.pipes.push_back(pipe);
  wake_up(r.wake);
  return pipe;
}

// The pipes to read this time round; false once the reader is to stop.
bool take_pipes(pipe_reader& r, pipe_list* pipes) {
  std::lock_guard<std::mutex> hold(r.lock);
  if (r.stopping)
    return false;
  *pipes = r.pipes;
  return true;
}

// The pipes' read ends, NO_END for those closed, in their order.
void read_ends_of(const pipe_list& pipes, std::vector<intptr_t>* ends) {
  ends->clear();
  for (const auto& pipe : pipes)
    ends->push_back(pipe->read_end);
}

// When the first partial line held back is due to go; -1 when none is held.
double first_held_until(const pipe_list& pipes) {
  double due = -1;
  for (const auto& pipe : pipes) {
    const double until = held_until(pipe->held);
    if (until >= 0 && (due < 0 || until < due))
      due = until;
  }
  return due;
}

// Reads once each pipe that READY names; true when any read found something.
bool read_ready(pipe_reader& r, const pipe_list& pipes, const std::vector<bool>& ready,
                double now) {
  bool read_any = false;
  for (size_t i = 0; i < pipes.size(); ++i) {
    if (ready[i] && pipes[i]->read_end != NO_END)
      read_any = read_once(r, pipes[i].get(), now) || read_any;
  }
  return read_any;
}

// The pipes whose command has ended since, not drained yet.
void commands_ended(pipe_reader& r, const pipe_list& pipes, pipe_list* ended) {
  ended->clear();
  std::lock_guard<std::mutex> hold(r.lock);
  for (const auto& pipe : pipes) {
    if (pipe->command_ended && !pipe->drained)
      ended->push_back(pipe);
  }
}

// Passes on the lines read, with those held back whose time has come and those
// of pipes closed or drained whole.
void pass_on_what_is_due(pipe_reader& r, const pipe_list& pipes, const pipe_list& ended,
                         double now) {
  for (const auto& pipe : ended)
    drain(r, pipe.get(), now);
  for (const auto& pipe : pipes)
    take_held(&pipe->held, now, pipe->read_end == NO_END, &pipe->out);
  pass_on(r, pipes);
}

// The ended commands' pipes are drained: their end_error_pipe goes on, and a pipe
// that is drained and closed is read no more.
void let_go_of_drained(pipe_reader& r, const pipe_list& ended) {
  std::lock_guard<std::mutex> hold(r.lock);
  for (const auto& pipe : ended)
    pipe->drained = true;
  if (!ended.empty())
    r.drained.notify_all();
  r.pipes.erase(std::remove_if(r.pipes.begin(), r.pipes.end(),
                               [](const std::shared_ptr<error_pipe>& pipe) {
                                 return pipe->read_end == NO_END && pipe->drained;
                               }),
                r.pipes.end());
}

void read_pipes(void* raw) {
  pipe_reader& r = *static_cast<pipe_reader*>(raw);
  pipe_list pipes, ended;
  std::vector<intptr_t> ends;
  std::vector<bool> ready;
  bool read_any = false;
  while (take_pipes(r, &pipes)) {
    read_ends_of(pipes, &ends);
    if (!wait_for_pipes(r.wake, ends, first_held_until(pipes), read_any, &ready))
      return;  // cannot happen with these arguments; the pipes stay to stop_error_pipes
    const double now = monotonic_now();
    read_any = read_ready(r, pipes, ready, now);
    commands_ended(r, pipes, &ended);
    pass_on_what_is_due(r, pipes, ended, now);
    let_go_of_drained(r, ended);
  }
}

}  // namespace

bool start_error_pipes(int commands_at_once, shown_line_of show, bool stops_said, bool as_written,
                       bool keep_tails) {
  pipe_reader& r = reader();
  r.wake = open_wake();
  if (r.wake == nullptr)
    return false;
  r.room = room_for_pipes(commands_at_once);
  r.show = show;
  r.stops_said = stops_said && commands_say_their_stops();
  r.as_written = as_written;
  r.keep_tails = keep_tails;
  r.stopping = false;
  r.all_stopped = false;
  r.thread = start_thread(read_pipes, &r);
  if (r.thread == nullptr) {
    close_wake(r.wake);
    r.wake = nullptr;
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
  wake_up(r.wake);
  join_thread(r.thread);
  r.thread = nullptr;
  if (r.shared_write != NO_END)
    close_end(r.shared_write);
  r.shared_write = NO_END;
  r.shared = nullptr;
  // Only those that outlived their command, and the shared one, are left; their
  // readers are gone.
  pipe_list left;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    left.swap(r.pipes);
  }
  const double now = monotonic_now();
  for (const auto& pipe : left) {
    drain(r, pipe.get(), now);
    if (pipe->read_end != NO_END)
      close_pipe(pipe.get(), now);
  }
  pass_on(r, left);
  {
    std::lock_guard<std::mutex> hold(r.lock);
    for (const auto& pipe : left)
      pipe->drained = true;
  }
  r.drained.notify_all();
  close_wake(r.wake);
  r.wake = nullptr;
}

std::shared_ptr<error_pipe> open_error_pipe(intptr_t* write_end, command_errors* errors) {
  *write_end = NO_END;
  pipe_reader& r = reader();
  std::lock_guard<std::mutex> hold(r.lock);
  if (!r.taking)
    return nullptr;
  if (r.pipes.size() < r.room) {
    std::shared_ptr<error_pipe> own = make_pipe(r, write_end, errors);
    if (own)
      return own;
  }
  // No room: the lines still go through the master, mixed with those of the
  // other commands in the same case.
  if (!r.shared) {
    r.shared = make_pipe(r, &r.shared_write, nullptr);
    if (!r.shared)
      return nullptr;
    r.shared->shared = true;
  }
  *write_end = copy_of_write_end(r.shared_write);
  return *write_end == NO_END ? nullptr : r.shared;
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
  wake_up(r.wake);
  r.drained.wait(hold, [&] { return pipe->drained; });
  if (pipe->errors)
    add_to_tail(&pipe->errors->tail, pipe->tail.text);
  pipe->errors = nullptr;
}
