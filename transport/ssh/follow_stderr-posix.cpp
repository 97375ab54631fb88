/*
 * Waits with poll on ssh's standard error and, if asked, on the stop descriptor, passing what
 * arrives through the session's pid filter. The descriptor stays open on every return, so reading
 * can resume until close_stderr.
 */
#include "ssh/follow_stderr.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"

namespace {

long long now_ms() {
  return static_cast<long long>(monotonic_now() * 1000);
}

}  // namespace

bool follow_stderr(ssh_session* s, bool watch_stop, int timeout_ms, bool until_pid) {
  pollfd fds[2] = {{s->err_fd, POLLIN, 0}, {watch_stop ? stop_signal_fd() : -1, POLLIN, 0}};
  const long long deadline = now_ms() + timeout_ms;
  char buffer[4096];
  for (;;) {
    if (until_pid && s->filter.pid != 0)
      return false;
    // Recomputed each round, so interruptions and partial reads do not extend the wait: of 5000 ms
    // with 2000 gone, poll gets 3000.
    long long left = timeout_ms < 0 ? -1 : deadline - now_ms();
    if (timeout_ms >= 0 && left <= 0)
      return false;
    int ready = poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return false;
    if (fds[1].revents != 0)
      return false;
    ssize_t n = read(s->err_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      end_stderr(&s->filter, &s->held);
      return true;
    }
    take_stderr(&s->filter, buffer, static_cast<size_t>(n), &s->held);
  }
}

void close_stderr(ssh_session* s) {
  close(s->err_fd);
}
