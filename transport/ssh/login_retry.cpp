/*
 * Decides whether a failed start of ssh is tried again, and waits the pause before it. One
 * login_retries goes through all the starts of a command, carrying the tries left, the time used
 * and the seed.
 */
#include "ssh/login_retry.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include "platform/clock.h"
#include "ssh/ssh_process.h"
#include "ssh/ssh_reason.h"

namespace {

// The n-th pause: a random part of 100 ms doubled n times, so that the starts
// that were dropped together do not come back together.
double pause_seconds(login_retries* retries) {
  const int done = LOGIN_RETRIES - retries->left;
  std::minstd_rand random(retries->seed);
  retries->seed = static_cast<unsigned>(random());
  // The caller lowers LEFT only afterwards, so DONE is 0, 1, 2 and the pauses lie in 50-100,
  // 100-200 and 200-400 ms.
  const double longest = 0.1 * (1 << done);
  return longest * (0.5 + 0.5 * static_cast<double>(random() % 1000) / 1000.0);
}

}  // namespace

login_retries retries_for(const ssh_settings& settings) {
  login_retries retries;
  retries.budget = connect_timeout(settings.silence);
  retries.seed = static_cast<unsigned>(monotonic_now() * 1e6) ^
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(&retries));
  return retries;
}

bool retry_after_pause(login_retries* retries, int status, bool answered,
                       std::string_view ssh_stderr, double seconds) {
  retries->used += seconds;
  if (status != 255 || answered || retries->left <= 0 || stop_signal() != 0 ||
      !closed_before_login(ssh_stderr))
    return false;
  const double pause = pause_seconds(retries);
  // Checked before sleeping: with 4.9 of 5 seconds used, a third pause of at least 0.2 no longer
  // fits.
  if (retries->used + pause >= retries->budget)
    return false;
  --retries->left;
  retries->used += pause;
  std::this_thread::sleep_for(std::chrono::duration<double>(pause));
  // A stop may have come during the pause.
  return stop_signal() == 0;
}
