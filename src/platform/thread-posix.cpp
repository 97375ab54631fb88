#include "platform/thread.h"

#include <pthread.h>

struct Thread {
  pthread_t handle;
};

namespace {

struct Start {
  ThreadBody body;
  void* argument;
};

void* trampoline(void* raw) {
  Start start = *static_cast<Start*>(raw);
  delete static_cast<Start*>(raw);
  start.body(start.argument);
  return nullptr;
}

}  // namespace

Thread* start_thread(ThreadBody body, void* argument) {
  Start* start = new Start{body, argument};
  Thread* thread = new Thread;
  if (pthread_create(&thread->handle, nullptr, trampoline, start) != 0) {
    delete start;
    delete thread;
    return nullptr;
  }
  return thread;
}

void join_thread(Thread* thread) {
  pthread_join(thread->handle, nullptr);
  delete thread;
}
