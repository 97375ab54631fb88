/*
 * Drains a caller's buffer into a socket, front first.
 */
#include "channel/channel_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

bool send_pending(int fd, std::string* out) {
  while (!out->empty()) {
    const ssize_t n = send(fd, out->data(), out->size(), MSG_NOSIGNAL);
    // A full socket or a signal returns true with bytes still in OUT.
    if (n < 0)
      return errno == EAGAIN || errno == EINTR;
    out->erase(0, static_cast<size_t>(n));
  }
  return true;
}
