// On Windows there is no guard to start (see remote_guard-win32.cpp) and ssh.exe
// ends with its console's Ctrl events: the standard error is read to its end.
#include "ssh/follow_stderr.h"

#include <io.h>

bool follow_stderr(ssh_session* s, bool, int, bool until_pid) {
  if (until_pid)
    return false;
  char buffer[4096];
  int n;
  while ((n = _read(s->err_fd, buffer, sizeof buffer)) > 0)
    take_stderr(&s->filter, buffer, static_cast<size_t>(n), &s->held);
  end_stderr(&s->filter, &s->held);
  return true;
}

void close_stderr(ssh_session* s) {
  _close(s->err_fd);
}
