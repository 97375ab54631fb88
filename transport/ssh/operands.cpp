/*
 * Splits operands into host and path by looking at the text alone, touching neither disk nor
 * network. The rcp parser parses both operands to check their hosts, then parses them again to
 * fill its result; the rsh parser checks its first word as a host directly. A refused command line
 * leaves the caller's result untouched.
 */
#include "ssh/operands.h"

namespace {

// Whatever ssh reads as its host: after "user@", which may itself begin with "-".
bool is_safe_host(const std::string& host) {
  if (host.empty() || host[0] == '-')
    return false;
  size_t at = host.rfind('@');
  // "node1" has no "@" and passes; "user@" fails the size test before a character past its end is
  // read, and "user@-x" fails on the "-".
  return at == std::string::npos || (at + 1 < host.size() && host[at + 1] != '-');
}

bool is_safe_operand(const std::string& operand) {
  if (operand.empty() || operand[0] == '-')
    return false;
  location where = parse_location(operand);
  return !where.remote || is_safe_host(where.host);
}

}  // namespace

location parse_location(const std::string& operand) {
  location where;
  size_t colon = operand.find(':');
  size_t slash = operand.find('/');
  // In "dir/odd:name" the slash at 3 comes before the colon at 7, so the whole operand is a local
  // path.
  if (colon == std::string::npos || (slash != std::string::npos && slash < colon)) {
    where.path = operand;
    return where;
  }
  where.remote = true;
  where.host = operand.substr(0, colon);
  where.path = operand.substr(colon + 1);
  if (where.path.empty())
    where.path = ".";
  return where;
}

bool parse_rcp_args(const std::vector<std::string>& args, rcp_args* out) {
  if (args.size() != 3 || (args[0] != "-a" && args[0] != "-b"))
    return false;
  if (!is_safe_operand(args[1]) || !is_safe_operand(args[2]))
    return false;
  out->source = parse_location(args[1]);
  out->destination = parse_location(args[2]);
  return true;
}

bool parse_rsh_args(const std::vector<std::string>& args, rsh_args* out) {
  if (args.size() < 2 || !is_safe_host(args[0]))
    return false;
  out->host = args[0];
  out->command.assign(args.begin() + 1, args.end());
  return true;
}

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
