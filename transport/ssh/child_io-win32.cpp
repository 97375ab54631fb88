#include "ssh/child_io.h"

#include <io.h>

#include <thread>

// Windows has no poll() for pipes: standard error is read by a thread of its own.
void read_outputs(const ssh_child& child, const std::function<void(const char*, size_t)>& on_output,
                  held_stderr* held) {
  std::thread errors([&child, held] { drain_stderr(child.err_fd, held); });
  char buffer[65536];
  int n;
  while ((n = _read(child.out_fd, buffer, sizeof buffer)) > 0)
    on_output(buffer, static_cast<size_t>(n));
  _close(child.out_fd);
  errors.join();
  _close(child.err_fd);
}
