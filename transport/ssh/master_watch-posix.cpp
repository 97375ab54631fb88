#include "ssh/master_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/master_fd.h"

namespace {

void* wait_for_master(void* argument) {
  const int fd = *static_cast<int*>(argument);
  delete static_cast<int*>(argument);
  char byte;
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR)
        continue;
      return nullptr;  // nothing to watch after all
    }
    // The master never writes: the pipe ends when it goes.
    ssize_t n = read(fd, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
      break;
  }
  // The adapter's own answer to SIGTERM, as a stop of the master would have sent.
  kill(getpid(), SIGTERM);
  return nullptr;
}

}  // namespace

void watch_master() {
  // Read once, before any other thread exists.
  const char* value = getenv(MASTER_FD_VARIABLE);  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr)
    return;
  char* end = nullptr;
  const long fd = strtol(value, &end, 10);
  const bool named = *value != '\0' && *end == '\0' && fd > 2 && fd < 1024;
  unsetenv(MASTER_FD_VARIABLE);  // NOLINT(concurrency-mt-unsafe)
  struct stat info;
  // Only the pipe: a descriptor that is something else is not the master's.
  if (!named || fstat(static_cast<int>(fd), &info) != 0 || !S_ISFIFO(info.st_mode))
    return;
  fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  // The stop signals stay with the main thread, which waits on ssh.
  sigset_t stops, was;
  sigemptyset(&stops);
  for (int s : {SIGHUP, SIGINT, SIGTERM})
    sigaddset(&stops, s);
  pthread_sigmask(SIG_BLOCK, &stops, &was);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, size_t{64} * 1024);
  pthread_t thread;
  int* watched = new int(static_cast<int>(fd));
  if (pthread_create(&thread, &attr, wait_for_master, watched) != 0)
    delete watched;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
}
