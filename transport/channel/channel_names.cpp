#include "channel/channel_names.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ssh/remote_shell.h"
#include "ssh/ssh_options.h"

namespace {

// sun_path holds 107 bytes and a NUL.
constexpr size_t MAX_SOCKET_PATH = 107;
// "/" + 16 hex digits + ".s"
constexpr size_t SOCKET_LEAF = 1 + 16 + 2;

bool marker_ok(const char* marker) {
  // PID.START: digits, one dot, digits.
  size_t dots = 0;
  size_t length = std::strlen(marker);
  if (length == 0 || length > 40 || marker[0] == '.' || marker[length - 1] == '.')
    return false;
  for (size_t i = 0; i < length; ++i) {
    if (marker[i] == '.')
      ++dots;
    else if (marker[i] < '0' || marker[i] > '9')
      return false;
  }
  return dots == 1;
}

}  // namespace

bool channel_wanted(const char* value) {
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string channel_folder(const std::string& control_dir, const char* marker) {
  if (control_dir.empty() || marker == nullptr || !marker_ok(marker))
    return "";
  std::string folder = control_dir + "/a-" + marker;
  return folder.size() + SOCKET_LEAF > MAX_SOCKET_PATH ? "" : folder;
}

std::string channel_base(const std::string& folder, const std::string& config,
                         const std::string& host) {
  return folder + "/" + control_socket_name(config, host);
}

std::string start_field(const std::string& stat) {
  // The name in parentheses may hold blanks and parentheses: the fields count
  // from its last ")", which ends field 2.
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos)
    return "";
  size_t at = name_end + 1;  // the blank before field 3
  for (int field = 3; field < 22; ++field) {
    at = stat.find(' ', at + 1);
    if (at == std::string::npos)
      return "";
  }
  const size_t end = stat.find_first_of(" \n", at + 1);
  return stat.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

std::string agent_hash(const std::string& bytes) {
  // FNV-1a, 64 bits, as the control sockets' names: it tells builds apart, and a
  // copy of another's in the user's own home is no threat to guard against.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string agent_start_command(const std::string& system, const std::string& hash, size_t size) {
  const std::string count = std::to_string(size);
  const std::string no = std::string("echo ") + AGENT_NOT_HERE;
  // head -c reads no byte past the count from a pipe (GNU and busybox alike): what
  // follows on standard input is the agent's.
  return "case \"$(uname -sm 2>/dev/null)\" in " + shell_quote(system) + ") ;; *) " + no +
         "; exit 0 ;; esac; d=\"$HOME/.cache/taskvane\"; a=\"$d/agent-" + hash +
         "\"; if [ ! -x \"$a\" ] || [ ! -f \"$a\" ]; then echo " + AGENT_SEND + "; t=\"$d/.agent-" +
         hash + ".$$\"; { mkdir -p \"$d\" && head -c " + count +
         " >\"$t\" && [ \"$(wc -c <\"$t\")\" -eq " + count +
         " ] && chmod 700 \"$t\" && mv -f \"$t\" \"$a\"; } || { rm -f \"$t\"; " + no +
         "; exit 0; }; fi; echo " + AGENT_STARTS + "; exec \"$a\"";
}
