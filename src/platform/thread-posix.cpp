/*
 * Runs a body on a pthread: body and argument travel in a heap block that the new thread copies
 * and frees before the body runs, so start_thread can return without waiting.
 */
#include "platform/thread.h"

#include <pthread.h>

struct thread_handle {
  pthread_t handle;
};

namespace {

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
  if (pthread_create(&thread->handle, nullptr, trampoline, start) != 0) {
    // No thread took the block over.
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
