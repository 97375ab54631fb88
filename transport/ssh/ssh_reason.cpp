#include "ssh/ssh_reason.h"

#include "common/shown.h"

namespace {

struct reason_rewrite {
  const char* pattern;      // "*": one word or more without blanks; "$": the rest
  const char* replacement;  // "$": what the pattern's "$" matched
};

// ssh's phrasings that name an address or port in place of the host.
const reason_rewrite REWRITES[] = {
    {"connect to host * port *: $", "$"},
    {"Connection closed by * port *", "Connection closed"},
    {"Connection reset by * port *", "Connection reset"},
    {"Connection to * closed by remote host", "Connection closed by remote host"},
    {"Connection to * closed", "Connection closed"},
    {"Connection to * port * timed out", "connection timed out"},
    {"Timeout, server * not responding", "Timeout, server not responding"},
    {"*: Permission denied $", "Permission denied $"},
};

// What ssh says, its last line, when the server closed before the login: during
// the exchange of versions (kex_exchange_identification; ssh_exchange_identification
// before OpenSSH 8.2), and then, or during key exchange and authentication, the
// plain "closed by ADDRESS port PORT" ("UNKNOWN port 65535" behind a jump host).
const char* const CLOSED_BEFORE_LOGIN[] = {
    "kex_exchange_identification: Connection closed by remote host",
    "kex_exchange_identification: read: Connection reset by peer",
    "ssh_exchange_identification: Connection closed by remote host",
    "ssh_exchange_identification: read: Connection reset by peer",
    "Connection closed by * port *",
    "Connection reset by * port *",
};

// Matches TEXT against PATTERN; REST gets what "$" matched.
bool matches(std::string_view pattern, std::string_view text, std::string_view* rest) {
  // Pattern and text must run out together, so "Connection to * closed" does not take a line that
  // ends in "closed by remote host".
  if (pattern.empty())
    return text.empty();
  if (pattern[0] == '$') {
    *rest = text;
    return !text.empty();
  }
  if (pattern[0] == '*') {
    // Tries the shortest run first and lengthens it until the remaining pattern fits: in "port 22:
    // Connection refused" the "*" tries "2", then "22", which lets ": $" match.
    for (size_t n = 1; n <= text.size() && text[n - 1] != ' '; ++n) {
      if (matches(pattern.substr(1), text.substr(n), rest))
        return true;
    }
    return false;
  }
  return !text.empty() && text[0] == pattern[0] && matches(pattern.substr(1), text.substr(1), rest);
}

bool has_letter(std::string_view line) {
  for (char c : line) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      return true;
  }
  return false;
}

// "client_loop: " and the like: the ssh function that noticed, not the reason.
bool strip_function_name(std::string_view* line) {
  size_t colon = line->find(": ");
  // The underscore is required, so "read: Connection reset by peer" keeps its "read: ".
  if (colon == std::string_view::npos || line->substr(0, colon).find('_') == std::string_view::npos)
    return false;
  for (char c : line->substr(0, colon)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  line->remove_prefix(colon + 2);
  return true;
}

}  // namespace

std::string_view last_meaningful_line(std::string_view text, std::string_view* before) {
  std::string_view last, earlier;
  // Up to the last such line, or the one before it when that is asked for too.
  while (!text.empty() && earlier.empty() && (before || last.empty())) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r'))
      --end;
    text = text.substr(0, end);
    size_t start = text.rfind('\n');
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = text.substr(start);
    text = text.substr(0, start);
    if (!has_letter(line))
      continue;
    if (last.empty())
      last = line;
    else
      earlier = line;
  }
  if (before)
    *before = earlier;
  return last;
}

std::string failure_reason(std::string_view ssh_stderr) {
  std::string_view line = last_meaningful_line(ssh_stderr);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front()))
    line.remove_prefix(1);
  while (!line.empty() && (blank(line.back()) || line.back() == '.'))
    line.remove_suffix(1);
  if (line.substr(0, 5) == "ssh: ")
    line.remove_prefix(5);
  // Each success shortens the line, so the loop ends; a refusal leaves it as it was.
  while (strip_function_name(&line)) {
  }
  if (line.empty())
    return "connection lost";
  // The line goes to a console, and may quote the host's name or its words.
  std::string reason = shown(line);
  for (const reason_rewrite& rewrite : REWRITES) {
    // Views part of reason, so it is already escaped and must be used while reason still exists.
    std::string_view rest;
    if (!matches(rewrite.pattern, reason, &rest))
      continue;
    std::string rewritten;
    for (const char* p = rewrite.replacement; *p != '\0'; ++p) {
      if (*p == '$')
        rewritten += rest;
      else
        rewritten += *p;
    }
    return rewritten;
  }
  return reason;
}

bool closed_before_login(std::string_view ssh_stderr) {
  std::string_view line = last_meaningful_line(ssh_stderr);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '.'))
    line.remove_suffix(1);
  if (line.substr(0, 5) == "ssh: ")
    line.remove_prefix(5);
  for (const char* pattern : CLOSED_BEFORE_LOGIN) {
    std::string_view rest;
    if (matches(pattern, line, &rest))
      return true;
  }
  return false;
}

std::string host_failure_line(std::string_view tool, std::string_view host,
                              std::string_view reason) {
  std::string line(tool);
  line += ": ";
  line += shown(host);
  line += ": ";
  line += reason;
  line += '\n';
  return line;
}

std::string failure_line(std::string_view tool, std::string_view host,
                         std::string_view ssh_stderr) {
  return host_failure_line(tool, host, failure_reason(ssh_stderr));
}
