// Not yet on Windows: plink.exe runs each command over a connection of its own
// (-noshare), as ssh.exe does.
#include "ssh/plink_share.h"

bool use_upstream(ssh_settings*, const std::string&, upstream_use*, std::string*) {
  return true;
}

void join_upstream(ssh_settings*, const std::string&, upstream_use*) {}

int run_upstream(const std::string&) {
  return 2;
}
