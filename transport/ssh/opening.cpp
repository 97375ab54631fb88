/*
 * Turns what `ssh -G` prints into a place in the lock file. read_ssh_route fills a route from the
 * text, route_destination reduces it to one string, and destination_offset hashes that string to a
 * byte offset. No state is kept between calls.
 */
#include "ssh/opening.h"

#include <cstdint>

namespace {

constexpr long long SLOTS_PER_DESTINATION = 256;
// Ranges at offsets below 2^48: far from off_t's end, and 2^40 of them, so that two
// destinations of one user share a range by chance almost never.
constexpr uint64_t RANGES = 1ull << 40;

std::string_view without_user(std::string_view hop) {
  // The last "@" splits, so a user name that holds one itself goes whole: "a@b@jump" gives "jump".
  const size_t at = hop.rfind('@');
  return at == std::string_view::npos ? hop : hop.substr(at + 1);
}

}  // namespace

ssh_route read_ssh_route(std::string_view config_dump) {
  ssh_route route;
  while (!config_dump.empty()) {
    const size_t end = config_dump.find('\n');
    std::string_view line = config_dump.substr(0, end);
    config_dump = end == std::string_view::npos ? std::string_view() : config_dump.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
      continue;
    const std::string_view key = line.substr(0, blank), value = line.substr(blank + 1);
    if (key == "hostname") {
      route.hostname = value;
    } else if (key == "port") {
      route.port = value;
    } else if (key == "proxyjump" && value != "none") {
      std::string_view hop = value.substr(0, value.find(','));
      if (hop.substr(0, 6) == "ssh://")
        hop.remove_prefix(6);
      route.jump = without_user(hop);
    } else if (key == "proxycommand" && value != "none") {
      route.proxy = value;
    }
  }
  return route;
}

std::string route_destination(const ssh_route& route) {
  if (!route.jump.empty())
    return "jump " + route.jump;
  if (!route.proxy.empty())
    return "proxy " + route.proxy;
  return "address " + route.hostname + " " + route.port;
}

long long destination_offset(const std::string& destination) {
  // The remainder is at most 2^40 - 1, so a range ends at byte 2^48 - 1 at the latest and the
  // product cannot overflow.
  return static_cast<long long>(stable_hash(destination) % RANGES) * SLOTS_PER_DESTINATION;
}
