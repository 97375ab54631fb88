/*
 * Runs a body on a Win32 thread: the heap block with body and argument passes to the new thread,
 * which frees it, while the thread's handle stays open until join_thread has waited for the end.
 */
#include "platform/thread.h"

#include <process.h>
#include <windows.h>

struct thread_handle {
  HANDLE handle;
};

namespace {

struct thread_start {
  thread_body body;
  void* argument;
};

unsigned __stdcall trampoline(void* raw) {
  thread_start start = *static_cast<thread_start*>(raw);
  delete static_cast<thread_start*>(raw);
  start.body(start.argument);
  return 0;
}

}  // namespace

thread_handle* start_thread(thread_body body, void* argument) {
  thread_start* start = new thread_start{body, argument};
  // _beginthreadex, not CreateThread, so the C runtime is set up for the thread.
  uintptr_t handle = _beginthreadex(nullptr, 0, trampoline, start, 0, nullptr);
  if (handle == 0) {
    // A zero handle means trampoline never runs, so the block is freed here.
    delete start;
    return nullptr;
  }
  return new thread_handle{reinterpret_cast<HANDLE>(handle)};
}

void join_thread(thread_handle* thread) {
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  delete thread;
}
