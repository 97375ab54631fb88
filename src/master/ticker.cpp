#include "master/ticker.h"

#include <utility>

namespace {

void tick_until_stopped(void* raw) {
  ticker_thread* ticker = static_cast<ticker_thread*>(raw);
  std::unique_lock<std::mutex> hold(ticker->lock);
  while (!ticker->stopping) {
    ticker->tick();
    ticker->woken.wait_for(hold, ticker->period, [ticker] { return ticker->stopping; });
  }
}

}  // namespace

// The platform's threads, not std::thread: one that cannot start is a result
// here, not an exception that would end the run.
bool start_ticker(ticker_thread* ticker, std::chrono::milliseconds period,
                  std::function<void()> tick) {
  ticker->period = period;
  ticker->tick = std::move(tick);
  ticker->thread = start_thread(tick_until_stopped, ticker);
  return ticker->thread != nullptr;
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
