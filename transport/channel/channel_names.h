// The names a kept channel to a host's agent goes by, and the one command that
// starts the agent there: no system call, so that they are tested alone.
//
// Each master has a folder of its own below the private folder of the control
// sockets, "a-MARKER" (TASKVANE_MASTER), so that two masters of one user never
// share a holder. In it each host name has its files, named as its control
// socket: BASE.s the holder's socket, BASE.c the claim its holder keeps locked
// for as long as it runs, BASE.n the reason the name goes without the channel
// for the rest of the run, BASE.u the line of a lease held by another master.
#pragma once

#include <cstddef>
#include <string>

// TASKVANE_AGENT: the channel only when it says 1.
bool channel_wanted(const char* value);

// The master's folder below CONTROL_DIR for MARKER ("PID.START"); empty when the
// marker is not that, or the sockets below it would not fit a socket's path.
std::string channel_folder(const std::string& control_dir, const char* marker);

// BASE for HOST as written under CONFIG, in FOLDER.
std::string channel_base(const std::string& folder, const std::string& config,
                         const std::string& host);

// Field 22 of a /proc/PID/stat line, the process's start in clock ticks since
// boot, as the master's marker names it; empty when the line has none.
std::string start_field(const std::string& stat);

// The hash of the agent's bytes that names its copy on a host: 16 hex digits.
std::string agent_hash(const std::string& bytes);

// The host's side of the agent's start, one command for its login shell: unless
// "uname -sm" says SYSTEM, it says "tvag-no" and ends. Without an executable
// ~/.cache/taskvane/agent-HASH it says "tvag-put", takes SIZE bytes from
// standard input into a temporary file beside it and renames that over it once
// all came (else "tvag-no"); then "tvag-go", and it becomes the agent.
std::string agent_start_command(const std::string& system, const std::string& hash, size_t size);

// The lines that command says, each on standard output alone.
constexpr char AGENT_NOT_HERE[] = "tvag-no";
constexpr char AGENT_SEND[] = "tvag-put";
constexpr char AGENT_STARTS[] = "tvag-go";
