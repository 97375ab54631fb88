#include "platform/thread.h"

#include <pthread.h>

struct thread_handle {
  pthread_t handle;
};

namespace {

constexpr size_t WORKER_STACK_BYTES = 256 * 1024;

struct thread_start {
  thread_body body;
  void* argument;
};

void* trampoline(void* raw) {
  thread_start start = *static_cast<thread_start*>(raw);
  delete static_cast<thread_start*>(raw);
  start.body(start.argument);
  return nullptr;
}

}  // namespace

thread_handle* start_thread(thread_body body, void* argument) {
  thread_start* start = new thread_start{body, argument};
  thread_handle* thread = new thread_handle;
  // A worker needs little stack. A small one keeps a run of thousands of places
  // light, and lets the C library keep the stacks of ended threads for the next
  // ones: mapping and unmapping a stack per job costs every core an interrupt.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, WORKER_STACK_BYTES);
  const int started = pthread_create(&thread->handle, &attributes, trampoline, start);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    delete start;
    delete thread;
    return nullptr;
  }
  return thread;
}

void join_thread(thread_handle* thread) {
  pthread_join(thread->handle, nullptr);
  delete thread;
}
