// On Windows ssh.exe and plink.exe end with their console's Ctrl events: the
// standard error is read to its end, or until the pid is known for a guard that
// must start before any stop (remote_guard-win32.cpp).
#include "ssh/follow_stderr.h"

#include <io.h>

bool follow_stderr(ssh_session* s, bool, int, bool until_pid) {
  char buffer[4096];
  int n;
  while (!(until_pid && s->filter.pid != 0) && (n = _read(s->err_fd, buffer, sizeof buffer)) > 0)
    take_stderr(&s->filter, buffer, static_cast<size_t>(n), &s->held);
  if (until_pid && s->filter.pid != 0)
    return false;
  end_stderr(&s->filter, &s->held);
  return true;
}

void close_stderr(ssh_session* s) {
  _close(s->err_fd);
}
