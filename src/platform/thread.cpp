/*
 * Runs a body on a pthread whose id goes to the caller; the heap-held Start is freed by the new
 * thread, or here when creation fails.
 */
#include "platform/thread.h"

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

bool start_thread(ThreadBody body, void* argument, pthread_t* thread) {
  Start* start = new Start{body, argument};
  if (pthread_create(thread, nullptr, trampoline, start) != 0) {
    delete start;
    return false;
  }
  return true;
}

void join_thread(pthread_t thread) {
  pthread_join(thread, nullptr);
}
