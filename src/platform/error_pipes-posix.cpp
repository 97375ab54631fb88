// POSIX: pipes whose read end does not wait, and poll on them and on a wake pipe.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/clock.h"
#include "platform/error_pipes_os.h"

struct pipe_wake {
  int read = -1, write = -1;  // both ends never wait: a full pipe is a wake pending
};

namespace {

// Descriptors kept free of pipes for the master's own files.
constexpr int SPARE_DESCRIPTORS = 256;

int descriptor(intptr_t end) {
  return static_cast<int>(end);
}

// The poll's time-out in milliseconds for the monotonic time DUE, -1 for none.
int milliseconds_until(double due) {
  return due < 0 ? -1 : static_cast<int>(std::ceil(std::max(due - monotonic_now(), 0.0) * 1000));
}

}  // namespace

bool open_pipe(intptr_t* read_end, intptr_t* write_end) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    return false;
  // Only the master's end reads without waiting: the command's writes block as
  // they would on the terminal.
  if (fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  *read_end = ends[0];
  *write_end = ends[1];
  return true;
}

intptr_t copy_of_write_end(intptr_t write_end) {
  const int copy = fcntl(descriptor(write_end), F_DUPFD_CLOEXEC, 0);
  return copy < 0 ? NO_END : copy;
}

void close_end(intptr_t end) {
  close(descriptor(end));
}

long read_pipe(intptr_t read_end, char* into, size_t size) {
  ssize_t n;
  while ((n = read(descriptor(read_end), into, size)) < 0 && errno == EINTR) {
  }
  if (n > 0)
    return static_cast<long>(n);
  return n < 0 && errno == EAGAIN ? 0 : -1;
}

// Room for `wanted` pipes besides the spare descriptors: the soft limit is raised
// toward the hard one when below.
size_t room_for_pipes(int wanted) {
  struct rlimit now;
  if (getrlimit(RLIMIT_NOFILE, &now) != 0)
    return 0;
  const rlim_t needed = static_cast<rlim_t>(wanted) + SPARE_DESCRIPTORS;
  if (now.rlim_cur != RLIM_INFINITY && now.rlim_cur < needed) {
    struct rlimit raised = now;
    raised.rlim_cur =
        now.rlim_max == RLIM_INFINITY ? needed : std::min<rlim_t>(needed, now.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
      now = raised;
  }
  if (now.rlim_cur == RLIM_INFINITY)
    return static_cast<size_t>(wanted);
  if (now.rlim_cur <= static_cast<rlim_t>(SPARE_DESCRIPTORS))
    return 0;
  return static_cast<size_t>(now.rlim_cur - SPARE_DESCRIPTORS);
}

bool commands_say_their_stops() {
  return true;
}

pipe_wake* open_wake() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    return nullptr;
  return new pipe_wake{ends[0], ends[1]};
}

void wake_up(pipe_wake* wake) {
  const char byte = 0;
  // Full means a wake is pending already.
  while (write(wake->write, &byte, 1) < 0 && errno == EINTR) {
  }
}

void close_wake(pipe_wake* wake) {
  close(wake->read);
  close(wake->write);
  delete wake;
}

bool wait_for_pipes(pipe_wake* wake, const std::vector<intptr_t>& ends, double due, bool,
                    std::vector<bool>* ready) {
  std::vector<pollfd> polled(1, pollfd{wake->read, POLLIN, 0});
  for (intptr_t end : ends) {
    if (end != NO_END)
      polled.push_back(pollfd{descriptor(end), POLLIN, 0});
  }
  if (poll(polled.data(), polled.size(), milliseconds_until(due)) < 0 && errno != EINTR)
    return false;
  if (polled[0].revents != 0) {
    char bytes[64];
    while (read(wake->read, bytes, sizeof bytes) > 0) {
    }
  }
  ready->assign(ends.size(), false);
  size_t next = 1;
  for (size_t i = 0; i < ends.size(); ++i) {
    if (ends[i] != NO_END)
      (*ready)[i] = polled[next++].revents != 0;
  }
  return true;
}
