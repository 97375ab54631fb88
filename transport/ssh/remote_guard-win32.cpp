// Windows' OpenSSH gives rsh no second session over a shared connection, and a
// guard outliving rsh's job object would be ended with it: on Windows a stopped
// rsh leaves its remote program to the host.
#include "ssh/remote_guard.h"

bool start_guard(const std::string&, long, remote_guard*) {
  return false;
}

void dismiss_guard(remote_guard*) {}

void release_guard(remote_guard*, double) {}

int run_guard(const std::string&, const std::string&) {
  return 1;
}
