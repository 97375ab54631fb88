// The stop signals: the first calls the handler with its number, and a second one
// ends the process at once, by that signal. Real signals, in a child of the test
// (a death test), since the watcher is for the whole process.
#include "platform/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

void note_stop(void* context, int signal) {
  static_cast<std::atomic<int>*>(context)->store(signal);
}

// Waits, a bounded while, for the handler to be called.
bool handler_called(const std::atomic<int>& stopped_by) {
  for (int i = 0; i < 1000 && stopped_by == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return stopped_by != 0;
}

// Returns only when something went wrong: the status says what.
int stop_twice(int signal) {
  static std::atomic<int> stopped_by{0};
  if (!watch_stop_signals(note_stop, &stopped_by))
    return 6;
  kill(getpid(), signal);
  if (!handler_called(stopped_by))
    return 7;
  if (stopped_by != signal)
    return 8;
  // Taken in turn: the first is no longer pending when the second is sent.
  kill(getpid(), signal);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  return 9;  // the second did not end the process
}

TEST(StopSignals, TheFirstCallsTheHandlerAndASecondEndsTheProcessByItsSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(_exit(stop_twice(signal)), ::testing::KilledBySignal(signal), "");
  }
}

}  // namespace
