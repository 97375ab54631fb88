// PuTTY's plink as the adapters' client (TASKVANE_SSH_CLIENT=plink): its command
// line, and its failures told from the remote command's own status. plink ends
// with 1 for its own failures, a status a command may end with too; what the
// adapters know of the host's side (rsh's pid line, a download's listing) and
// plink's last words tell them apart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ssh/ssh_options.h"

// argv for "plink -batch -ssh [-P PORT] -T ... -share|-noshare HOST WORDS...": no
// prompt ever, SSH whatever a saved session says, no terminal and the bytes
// unchanged; over HOST's upstream when settings.upstream says so. HOST goes as it
// stands, so that a saved session of that name applies; PORT (above 0) is that
// session's, which -ssh would otherwise set to 22.
std::vector<std::string> plink_argv(const ssh_settings& settings, const std::string& host,
                                    const std::vector<std::string>& words, int port);

// The holder of HOST's upstream: plink logging in with -share and no command
// (-N), verbose, so that its "Access granted" tells when the login is done.
std::vector<std::string> upstream_argv(const std::string& host, int port);

// True once the holder's verbose plink wrote LINE that says it has logged in, or
// found another's upstream to the same user, address and port.
bool upstream_logged_in(std::string_view line);

// What the adapter knows of the host's side when plink has ended.
enum class host_side {
  SILENT,    // it never answered: no pid line, no listing
  ANSWERED,  // the host's shell ran
  UNKNOWN,   // no sign to tell (an upload)
};

// True when plink's STATUS and its standard error say that plink itself gave up
// on the host: 1 with the host's side silent, or with plink's own fatal line last
// ("FATAL ERROR: ...", "Unable to open connection:", "Remote process exit code
// unavailable"), as when the connection is lost under a command. A download's
// side is UNKNOWN until its listing came: the host's shell may fail before it.
bool plink_gave_up(int status, host_side side, std::string_view plink_stderr);

// plink's reason in the words ssh gives: "Connection refused", "connection timed
// out", "Host key verification failed", "Permission denied (...)", "Could not
// resolve hostname", "connection lost"; any other text as plink wrote it, without
// "FATAL ERROR: " and "Network error: ".
std::string plink_reason(std::string_view plink_stderr);

// "TOOL: HOST: REASON\n" with plink_reason.
std::string plink_failure_line(std::string_view tool, std::string_view host,
                               std::string_view plink_stderr);

// The saved session a host name stands for: the name after its last "@" (plink
// takes a "user@" in front as the user to log in as).
std::string_view session_name(std::string_view host);

// A session's name as PuTTY escapes it: on Unix as its file's name (all but
// letters, digits and "+-.@_" as %XX), on Windows as its registry key's (blanks,
// "\\*?%", bytes outside printable ASCII and a leading "." as %XX).
std::string session_file_name(std::string_view name);
std::string session_registry_name(std::string_view name);

// The PortNumber=N line's number out of a saved session's file; 0 when none.
int session_file_port(std::string_view text);
