#include "ssh/plink.h"

#include "common/shown.h"
#include "ssh/ssh_reason.h"

namespace {

constexpr std::string_view FATAL = "FATAL ERROR: ";
constexpr std::string_view NETWORK = "Network error: ";
// What plink writes, on a line of its own, before a failed name lookup.
constexpr std::string_view NO_CONNECTION = "Unable to open connection:";
// What plink writes when the connection closed before the command's status came.
constexpr std::string_view NO_STATUS = "Remote process exit code unavailable";

struct reason_rewrite {
  std::string_view text;    // what plink says, or its start when PREFIX
  bool prefix;              // the rest goes into the reason after REASON
  std::string_view reason;  // as ssh says it
};

// plink's words (Unix and Windows: PuTTY's console and network code) for what ssh
// says in its own: a host key not cached, not the session's or changed, all fail
// as ssh's strict checking does.
const reason_rewrite REWRITES[] = {
    {"Connection refused", false, "Connection refused"},
    {"Connection timed out", false, "connection timed out"},
    {"Host key not in manually configured list", false, "Host key verification failed"},
    {"Cannot confirm a host key in batch mode", false, "Host key verification failed"},
    {"Cannot confirm a weak cached host key in batch mode", false, "Host key verification failed"},
    {"No supported authentication methods available (server sent: ", true, "Permission denied ("},
    {"No supported authentication methods available", false, "Permission denied"},
    {"Cannot answer interactive prompts in batch mode", false, "Permission denied"},
    {"Remote side unexpectedly closed network connection", false, "connection lost"},
    {"Server unexpectedly closed network connection", false, "connection lost"},
    {"Software caused connection abort", false, "connection lost"},
    {"Connection reset by peer", false, "connection lost"},
    {"Remote process exit code unavailable", false, "connection lost"},
};

// A name lookup's failure as getaddrinfo (Unix) or PuTTY on Windows words it.
const std::string_view NOT_RESOLVED[] = {
    "Name or service not known",
    "Temporary failure in name resolution",
    "No address associated with hostname",
    "Host does not exist",
    "Host not found",
    "nodename nor servname provided, or not known",
};

std::string_view trimmed(std::string_view line) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front()))
    line.remove_prefix(1);
  while (!line.empty() && (blank(line.back()) || line.back() == '.'))
    line.remove_suffix(1);
  return line;
}

// The last line with words in it, and the one with words before it, each trimmed.
void last_lines(std::string_view text, std::string_view* last, std::string_view* before) {
  *last = trimmed(last_meaningful_line(text, before));
  *before = trimmed(*before);
}

bool starts_with(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

}  // namespace

std::vector<std::string> plink_argv(const ssh_settings& settings, const std::string& host,
                                    const std::vector<std::string>& words, int port) {
  std::vector<std::string> argv = {"plink", "-batch", "-ssh"};
  if (port > 0)
    argv.insert(argv.end(), {"-P", std::to_string(port)});
  // No terminal, nothing of the output made safe for one, no prompt after the login
  // that a server's banner would bring: the bytes pass unchanged.
  argv.insert(argv.end(), {"-T", "-no-sanitise-stdout", "-no-sanitise-stderr", "-no-antispoof",
                           settings.upstream ? "-share" : "-noshare", host});
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

std::vector<std::string> upstream_argv(const std::string& host, int port) {
  std::vector<std::string> argv = {"plink", "-batch", "-ssh"};
  if (port > 0)
    argv.insert(argv.end(), {"-P", std::to_string(port)});
  argv.insert(argv.end(), {"-v", "-N", "-T", "-no-antispoof", "-share", host});
  return argv;
}

bool upstream_logged_in(std::string_view line) {
  // Or it found an upstream already there: PuTTY shares one per user, address and
  // port, and another name that leads to the same ones has opened it.
  return trimmed(line) == "Access granted" ||
         starts_with(line, "Using existing shared connection at ");
}

bool plink_gave_up(int status, host_side side, std::string_view plink_stderr) {
  if (status != 1)
    return false;
  if (side == host_side::SILENT)
    return true;
  std::string_view last, before;
  last_lines(plink_stderr, &last, &before);
  return starts_with(last, FATAL) || starts_with(before, NO_CONNECTION) || last == NO_STATUS;
}

std::string plink_reason(std::string_view plink_stderr) {
  std::string_view line, before;
  last_lines(plink_stderr, &line, &before);
  if (line.empty())
    return "connection lost";
  if (starts_with(before, NO_CONNECTION)) {
    for (std::string_view text : NOT_RESOLVED) {
      if (line == text)
        return "Could not resolve hostname";
    }
  }
  if (starts_with(line, FATAL))
    line.remove_prefix(FATAL.size());
  if (starts_with(line, NETWORK))
    line.remove_prefix(NETWORK.size());
  for (const reason_rewrite& rewrite : REWRITES) {
    if (rewrite.prefix ? starts_with(line, rewrite.text) : line == rewrite.text) {
      std::string reason(rewrite.reason);
      if (rewrite.prefix)
        reason += shown(line.substr(rewrite.text.size()));
      return reason;
    }
  }
  // The line goes to a console, and may quote the host's name or its words.
  return shown(line);
}

std::string plink_failure_line(std::string_view tool, std::string_view host,
                               std::string_view plink_stderr) {
  return host_failure_line(tool, host, plink_reason(plink_stderr));
}

std::string_view session_name(std::string_view host) {
  size_t at = host.rfind('@');
  return at == std::string_view::npos ? host : host.substr(at + 1);
}

namespace {

std::string escaped(std::string_view name, bool (*plain)(unsigned char, bool first)) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  bool first = true;
  for (unsigned char c : name) {
    if (plain(c, first)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    first = false;
  }
  return out;
}

}  // namespace

std::string session_file_name(std::string_view name) {
  return escaped(name, [](unsigned char c, bool) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '@' || c == '_';
  });
}

std::string session_registry_name(std::string_view name) {
  return escaped(name, [](unsigned char c, bool first) {
    return c > ' ' && c <= '~' && c != '\\' && c != '*' && c != '?' && c != '%' &&
           !(c == '.' && first);
  });
}

int session_file_port(std::string_view text) {
  constexpr std::string_view KEY = "PortNumber=";
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!starts_with(line, KEY))
      continue;
    long port = 0;
    for (char c : line.substr(KEY.size())) {
      if (c < '0' || c > '9' || (port = port * 10 + (c - '0')) > 65535)
        return 0;
    }
    return static_cast<int>(port);
  }
  return 0;
}
