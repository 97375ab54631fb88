#include "view/ticker.h"

#include <utility>

namespace {

void tick_until_stopped(void* raw) {
  ticker_thread* ticker = static_cast<ticker_thread*>(raw);
  std::unique_lock<std::mutex> hold(ticker->lock);
  while (!ticker->stopping) {
    ticker->wake_asked = false;
    // Unlocked, so that a wake from a thread that holds what tick() takes never
    // waits for the tick.
    hold.unlock();
    ticker->tick();
    hold.lock();
    const auto next = std::chrono::steady_clock::now() + ticker->period;
    if (ticker->shortest.count() > 0)
      ticker->woken.wait_for(hold, ticker->shortest, [ticker] { return ticker->stopping; });
    ticker->woken.wait_until(hold, next,
                             [ticker] { return ticker->stopping || ticker->wake_asked; });
  }
}

}  // namespace

// The platform's threads, not std::thread: one that cannot start is a result
// here, not an exception that would end the run.
bool start_ticker(ticker_thread* ticker, std::chrono::milliseconds period,
                  std::function<void()> tick, std::chrono::milliseconds shortest) {
  ticker->period = period;
  ticker->shortest = shortest;
  ticker->tick = std::move(tick);
  ticker->thread = start_thread(tick_until_stopped, ticker);
  return ticker->thread != nullptr;
}

void wake_ticker(ticker_thread* ticker) {
  {
    std::lock_guard<std::mutex> hold(ticker->lock);
    ticker->wake_asked = true;
  }
  ticker->woken.notify_all();
}

void stop_ticker(ticker_thread* ticker) {
  if (ticker->thread == nullptr)
    return;
  {
    std::lock_guard<std::mutex> hold(ticker->lock);
    ticker->stopping = true;
  }
  ticker->woken.notify_all();
  join_thread(ticker->thread);
  ticker->thread = nullptr;
}
