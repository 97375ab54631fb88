#include "master/ticker.h"

#include <utility>

void start_ticker(ticker_thread* ticker, std::chrono::milliseconds period,
                  std::function<void()> tick) {
  ticker->thread = std::thread([ticker, period, tick = std::move(tick)] {
    std::unique_lock<std::mutex> hold(ticker->lock);
    while (!ticker->stopping) {
      tick();
      ticker->woken.wait_for(hold, period, [ticker] { return ticker->stopping; });
    }
  });
}

void stop_ticker(ticker_thread* ticker) {
  if (!ticker->thread.joinable())
    return;
  {
    std::lock_guard<std::mutex> hold(ticker->lock);
    ticker->stopping = true;
  }
  ticker->woken.notify_all();
  ticker->thread.join();
}
