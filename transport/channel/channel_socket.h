// Writing to a channel's socket without blocking, shared by the holder and the
// client, which both poll for room and send what is pending.
#ifndef TASKVANE_CHANNEL_SOCKET_H
#define TASKVANE_CHANNEL_SOCKET_H

#include <string>

// Sends what OUT holds to FD, a non-blocking socket, until it is empty or the
// socket has no room; what was sent is taken off OUT. False when the socket
// failed (the peer is gone).
bool send_pending(int fd, std::string* out);

#endif  // TASKVANE_CHANNEL_SOCKET_H
