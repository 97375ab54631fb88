// A kept channel per host name and master to the host's agent (taskvane-agent,
// doc/adapters.md "The host agent's protocol"), with TASKVANE_AGENT=1 and
// OpenSSH's client: the first rcp or rsh for a name starts its holder, the adapter
// itself again ("--channel HOST") in a session of its own, which starts the agent
// over one ssh command on the shared connection and serves the name's commands
// through a local socket (channel_names.h). A name whose agent could not be
// started goes the usual way for the rest of the run, with no word said; so does
// every command when the channel is off, on Windows, and without a master.
//
// The holder ends when the master that started it has gone (its marker's pid no
// longer runs with that start), or when its ssh ends or falls silent: then its
// commands end with "HOST: connection lost", and the name's next command starts
// a holder anew.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ssh/ssh_options.h"

// The holder's first word: no host begins with "-".
constexpr char CHANNEL_OPTION[] = "--channel";

// The holder's own work, "ADAPTER --channel HOST". Its exit status.
int run_channel_holder(const std::string& host);

// Runs WORDS on HOST over its channel, as rsh's words reach the host's shell:
// standard input from IN (its end closes the command's), standard output to
// ON_OUTPUT (nullptr: the adapter's own), standard error as ssh's would be, and
// the lines and status the adapters give after ssh: a stop of the adapter ends
// the command, a channel that breaks is "TOOL: HOST: connection lost" and 255.
// False, with nothing done and IN unread, when the name has no channel: the
// command goes the usual way.
bool run_over_channel(const ssh_settings& settings, const char* tool, const std::string& host,
                      const std::vector<std::string>& words, int in,
                      const std::function<void(const char*, size_t)>& on_output, int* status);
