/*
 * Polls both of ssh's pipes from one thread, passing output on and holding error bytes, until each
 * reaches its end or fails.
 */
#include "ssh/child_io.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

void read_outputs(const ssh_child& child, const std::function<void(const char*, size_t)>& on_output,
                  held_stderr* held) {
  pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
  int open_fds = 2;
  char buffer[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (pollfd& p : fds) {
      if (p.fd < 0 || p.revents == 0)
        continue;
      ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        close(p.fd);
        // poll ignores a negative descriptor, so a finished pipe no longer wakes the loop while
        // the other is read, and the last loop skips it.
        p.fd = -1;
        --open_fds;
      } else if (&p == &fds[0]) {
        on_output(buffer, static_cast<size_t>(n));
      } else {
        hold_stderr(held, buffer, static_cast<size_t>(n));
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0)
      close(p.fd);
  }
}
