#include "platform/thread.h"

#include <process.h>
#include <windows.h>

struct Thread {
  HANDLE handle;
};

namespace {

struct Start {
  ThreadBody body;
  void* argument;
};

unsigned __stdcall trampoline(void* raw) {
  Start start = *static_cast<Start*>(raw);
  delete static_cast<Start*>(raw);
  start.body(start.argument);
  return 0;
}

}  // namespace

Thread* start_thread(ThreadBody body, void* argument) {
  Start* start = new Start{body, argument};
  // _beginthreadex, not CreateThread, so the C runtime is set up for the thread.
  uintptr_t handle = _beginthreadex(nullptr, 0, trampoline, start, 0, nullptr);
  if (handle == 0) {
    delete start;
    return nullptr;
  }
  return new Thread{reinterpret_cast<HANDLE>(handle)};
}

void join_thread(Thread* thread) {
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  delete thread;
}
