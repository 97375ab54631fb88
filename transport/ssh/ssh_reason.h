// The one line an adapter writes when ssh gives up on a host (status 255), naming
// the host as the command line gave it rather than the address ssh connected to.
#pragma once

#include <string>
#include <string_view>

// The last line of TEXT with a letter in it, without its line break; BEFORE, when
// given, gets the one with a letter before that. Empty when there is none.
std::string_view last_meaningful_line(std::string_view text, std::string_view* before = nullptr);

// ssh's reason out of what it wrote on standard error: its last line with words in
// it, without "ssh: ", function names and addresses; "connection lost" when ssh
// said nothing, as when a shared connection dies under a command.
std::string failure_reason(std::string_view ssh_stderr);

// "TOOL: HOST: REASON\n", the host as a console may show it.
std::string host_failure_line(std::string_view tool, std::string_view host,
                              std::string_view reason);
// host_failure_line with ssh's reason.
std::string failure_line(std::string_view tool, std::string_view host, std::string_view ssh_stderr);

// True when SSH_STDERR ends as ssh ends when the server closed or reset the
// connection before the login: sshd's MaxStartups (a jump host's among them)
// drops such connections, which says nothing of the host. Its last line with words
// in it decides, as ssh wrote it: a function name before "Connection closed" (as
// ssh writes when a session dies) does not count.
bool closed_before_login(std::string_view ssh_stderr);
