// No channel on Windows: every command goes the usual way.
#include "channel/channel.h"

int run_channel_holder(const std::string&) {
  return 2;
}

bool run_over_channel(const ssh_settings&, const char*, const std::string&,
                      const std::vector<std::string>&, int,
                      const std::function<void(const char*, size_t)>&, int*) {
  return false;
}
