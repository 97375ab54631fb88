// Calls a function on a thread of its own at a fixed period until it is stopped:
// the progress line and the report, redrawn while the jobs run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/thread.h"

struct ticker_thread {
  thread_handle* thread = nullptr;  // nullptr while none runs
  std::chrono::milliseconds period{0};
  std::function<void()> tick;
  std::mutex lock;
  std::condition_variable woken;
  bool stopping = false;
  bool wake_asked = false;  // a call is wanted before the period is over
  std::chrono::milliseconds shortest{0};
};

// Calls tick() at once and then every `period`, until stop_ticker. False when no
// thread could be had: then nothing is called, and the run goes on without it.
bool start_ticker(ticker_thread* ticker, std::chrono::milliseconds period,
                  std::function<void()> tick,
                  std::chrono::milliseconds shortest = std::chrono::milliseconds(0));
// Asks for the next call now rather than at the end of the period, though not
// sooner than `shortest` after the last (see start_ticker). Never waits for the
// call, so a tick may take locks that the caller holds.
void wake_ticker(ticker_thread* ticker);
// Returns once the last call has ended; no call follows. Does nothing when the
// ticker was never started.
void stop_ticker(ticker_thread* ticker);
