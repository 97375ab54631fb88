// Windows: the same pipes, read by one thread. An anonymous pipe cannot be waited
// on, so the thread looks into each one (PeekNamedPipe) every few milliseconds
// while any is open, and reads only what is there. The master ends a command's
// job at once, so no adapter says "stopped by signal" there: nothing is noted of
// a stop.
#include "platform/error_pipes.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/thread.h"

struct error_pipe {
  HANDLE read_end = nullptr;   // nullptr once every writer has closed it
  held_line held;              // the reading thread's alone
  std::string out;             // lines read and not yet passed on; the reading thread's alone
  bool command_ended = false;  // under the reader's lock, as is drained
  bool drained = false;
  error_label label;                 // fixed once open
  error_tail tail;                   // the reading thread's until drained, then end_error_pipe's
  command_errors* errors = nullptr;  // end_error_pipe's
  bool errors_wanted = false;        // fixed once open: it was given one
};

namespace {

// What one read takes, what a command that has ended may still have waiting, and
// how long the thread sleeps between looks while a pipe is open.
constexpr DWORD READ_SIZE = 64 * 1024;
constexpr int MOST_READS_AT_END = 16;
constexpr DWORD LOOK_MS = 20;

struct pipe_reader {
  std::mutex lock;
  std::condition_variable drained;
  std::vector<std::shared_ptr<error_pipe>> pipes;
  HANDLE wake = nullptr;  // an event: a pipe added or ended, or the stop
  thread_handle* thread = nullptr;
  bool taking = false;
  bool stopping = false;
  shown_line_of show = nullptr;
  bool as_written = false;
  bool keep_tails = false;
  // What reads go into: the reading thread's, then stop_error_pipes' once it ended.
  std::vector<char> buffer = std::vector<char>(READ_SIZE);
};

// One for the process, as its standard error is; never destroyed, as the console.
pipe_reader& reader() {
  static pipe_reader* one = new pipe_reader;
  return *one;
}

void close_pipe(error_pipe* pipe, double now) {
  CloseHandle(pipe->read_end);
  pipe->read_end = nullptr;
  take_held(&pipe->held, now, true, &pipe->out);
}

// One read of what is there; false when nothing was.
bool read_once(pipe_reader& r, error_pipe* pipe, double now) {
  DWORD waiting = 0;
  if (!PeekNamedPipe(pipe->read_end, nullptr, 0, nullptr, &waiting, nullptr)) {
    close_pipe(pipe, now);  // every writer has closed it (or it failed: the same to us)
    return false;
  }
  if (waiting == 0)
    return false;
  DWORD n = 0;
  if (!ReadFile(pipe->read_end, r.buffer.data(), std::min(waiting, READ_SIZE), &n, nullptr) ||
      n == 0) {
    close_pipe(pipe, now);
    return false;
  }
  if (r.as_written)
    console_pass_error(std::string_view(r.buffer.data(), n));
  split_lines(&pipe->held, std::string_view(r.buffer.data(), n), now, &pipe->out);
  return true;
}

// What an ended command wrote is all in the pipe by now: it is read, up to a
// bound (what it left running may write on without end), and its partial line
// goes too.
void drain(pipe_reader& r, error_pipe* pipe, double now) {
  for (int i = 0; i < MOST_READS_AT_END && pipe->read_end != nullptr && read_once(r, pipe, now);
       ++i) {
  }
  take_held(&pipe->held, now, true, &pipe->out);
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
      lines += labelled_error_lines(shown_error_lines(pipe->out, command_stop::NONE, r.show),
                                    pipe->label);
    pipe->out.clear();
  }
  if (!lines.empty())
    console_write_error(lines);
}

void read_pipes(void* raw) {
  pipe_reader& r = *static_cast<pipe_reader*>(raw);
  std::vector<std::shared_ptr<error_pipe>> pipes, ended;
  for (;;) {
    {
      // Whatever wakes it from here on is seen: it changes what is read next.
      std::lock_guard<std::mutex> hold(r.lock);
      ResetEvent(r.wake);
      if (r.stopping)
        return;
      pipes = r.pipes;
    }
    const double now = monotonic_now();
    bool read_any = false;
    for (const auto& pipe : pipes) {
      if (pipe->read_end != nullptr)
        read_any = read_once(r, pipe.get(), now) || read_any;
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
      take_held(&pipe->held, now, pipe->read_end == nullptr, &pipe->out);
    pass_on(r, pipes);
    {
      std::lock_guard<std::mutex> hold(r.lock);
      for (const auto& pipe : ended)
        pipe->drained = true;
      if (!ended.empty())
        r.drained.notify_all();
      r.pipes.erase(std::remove_if(r.pipes.begin(), r.pipes.end(),
                                   [](const std::shared_ptr<error_pipe>& pipe) {
                                     return pipe->read_end == nullptr && pipe->drained;
                                   }),
                    r.pipes.end());
    }
    if (read_any)
      continue;  // more may be there at once
    WaitForSingleObject(r.wake, pipes.empty() ? INFINITE : LOOK_MS);
  }
}

}  // namespace

bool start_error_pipes(int, shown_line_of show, bool, bool as_written, bool keep_tails) {
  pipe_reader& r = reader();
  r.wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (r.wake == nullptr)
    return false;
  r.show = show;
  r.as_written = as_written;
  r.keep_tails = keep_tails;
  r.stopping = false;
  r.thread = start_thread(read_pipes, &r);
  if (r.thread == nullptr) {
    CloseHandle(r.wake);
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
  SetEvent(r.wake);
  join_thread(r.thread);
  r.thread = nullptr;
  // Only those that outlived their command are left; their readers are gone.
  std::vector<std::shared_ptr<error_pipe>> left;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    left.swap(r.pipes);
  }
  const double now = monotonic_now();
  for (const auto& pipe : left) {
    drain(r, pipe.get(), now);
    if (pipe->read_end != nullptr)
      close_pipe(pipe.get(), now);
  }
  pass_on(r, left);
  {
    std::lock_guard<std::mutex> hold(r.lock);
    for (const auto& pipe : left)
      pipe->drained = true;
  }
  r.drained.notify_all();
  CloseHandle(r.wake);
  r.wake = nullptr;
}

std::shared_ptr<error_pipe> open_error_pipe(intptr_t* write_end, command_errors* errors) {
  *write_end = 0;
  pipe_reader& r = reader();
  std::lock_guard<std::mutex> hold(r.lock);
  if (!r.taking)
    return nullptr;
  // Neither end inheritable: the command gets a copy of the write end alone.
  HANDLE read_end, write;
  if (!CreatePipe(&read_end, &write, nullptr, 0))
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
  *write_end = reinterpret_cast<intptr_t>(write);
  SetEvent(r.wake);
  return pipe;
}

void note_command_stop(error_pipe*, command_stop) {}

void note_all_commands_stopped() {}

void end_error_pipe(const std::shared_ptr<error_pipe>& pipe) {
  if (!pipe)
    return;
  pipe_reader& r = reader();
  std::unique_lock<std::mutex> hold(r.lock);
  pipe->command_ended = true;
  if (r.stopping)
    return;  // stop_error_pipes passes on what is left
  SetEvent(r.wake);
  r.drained.wait(hold, [&] { return pipe->drained; });
  if (pipe->errors)
    add_to_tail(&pipe->errors->tail, pipe->tail.text);
  pipe->errors = nullptr;
}
