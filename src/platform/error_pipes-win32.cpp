// Windows: anonymous pipes, which cannot be waited on: the reader looks into each
// one (PeekNamedPipe) every few milliseconds while any is open, and reads only
// what is there. The master ends a command's job at once, so no adapter says
// "stopped by signal" there.
#include <windows.h>

#include <algorithm>

#include "platform/error_pipes_os.h"

struct pipe_wake {
  HANDLE event = nullptr;  // set by hand: a pipe added or ended, or the stop
};

namespace {

// How long the reader sleeps between looks while a pipe is open.
constexpr DWORD LOOK_MS = 20;

HANDLE handle(intptr_t end) {
  return reinterpret_cast<HANDLE>(end);
}

intptr_t end_of(HANDLE h) {
  return reinterpret_cast<intptr_t>(h);
}

}  // namespace

bool open_pipe(intptr_t* read_end, intptr_t* write_end) {
  // Neither end inheritable: the command gets a copy of the write end alone.
  HANDLE read, write;
  if (!CreatePipe(&read, &write, nullptr, 0))
    return false;
  *read_end = end_of(read);
  *write_end = end_of(write);
  return true;
}

intptr_t copy_of_write_end(intptr_t write_end) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle(write_end), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return NO_END;
  return end_of(copy);
}

void close_end(intptr_t end) {
  CloseHandle(handle(end));
}

long read_pipe(intptr_t read_end, char* into, size_t size) {
  DWORD waiting = 0;
  if (!PeekNamedPipe(handle(read_end), nullptr, 0, nullptr, &waiting, nullptr))
    return -1;
  if (waiting == 0)
    return 0;
  DWORD n = 0;
  const DWORD most = static_cast<DWORD>(std::min<size_t>(waiting, size));
  if (!ReadFile(handle(read_end), into, most, &n, nullptr) || n == 0)
    return -1;
  return static_cast<long>(n);
}

// Handles are not counted against a limit: every command gets a pipe of its own.
size_t room_for_pipes(int) {
  return static_cast<size_t>(-1);
}

bool commands_say_their_stops() {
  return false;
}

pipe_wake* open_wake() {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return event == nullptr ? nullptr : new pipe_wake{event};
}

void wake_up(pipe_wake* wake) {
  SetEvent(wake->event);
}

void close_wake(pipe_wake* wake) {
  CloseHandle(wake->event);
  delete wake;
}

bool wait_for_pipes(pipe_wake* wake, const std::vector<intptr_t>& ends, double,
                    bool more_may_be_there, std::vector<bool>* ready) {
  // The held lines' times need no wait of their own: a look comes every LOOK_MS
  // while there are pipes.
  if (!more_may_be_there)
    WaitForSingleObject(wake->event, ends.empty() ? INFINITE : LOOK_MS);
  // Whatever wakes it from here on is seen by the next wait; what woke it is seen
  // by the caller, which takes the pipes anew before it waits again.
  ResetEvent(wake->event);
  ready->assign(ends.size(), true);
  return true;
}
