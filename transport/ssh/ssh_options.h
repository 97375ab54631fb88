// The ssh command line both adapters build: the options that hold whatever the ssh
// configuration says, and where a host's shared connection lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// TASKVANE_SSH_CLIENT: OpenSSH's ssh, or PuTTY's plink (plink.h).
enum class ssh_client { OPENSSH, PLINK };

struct ssh_settings {
  std::string config;         // TASKVANE_SSH_CONFIG: ssh -F; empty for ssh's own
  std::string control_dir;    // private folder of the control sockets; empty: no sharing
  int silence = 15;           // TASKVANE_SSH_SILENCE: seconds until a silent host fails
  int opening = 8;            // TASKVANE_SSH_OPENING: new connections at once to one sshd
  std::string slot_dir = {};  // private folder of the opening slots; empty: no limit
  ssh_client client = ssh_client::OPENSSH;
  bool upstream = false;  // plink: the command goes over the name's upstream (-share)
};

// TASKVANE_SSH_CLIENT: unset, empty or "ssh" for OpenSSH's ssh, "plink" for PuTTY's.
// False for any other value, CLIENT left as it was.
bool client_choice(const char* value, ssh_client* client);

// TASKVANE_SSH_SILENCE: whole seconds from 3 to 3600; 15 when unset or not that.
int silence_seconds(const char* value);

// TASKVANE_SSH_OPENING: a whole number from 1 to 256 into LIMIT; 8 when unset or
// empty. False for any other value, LIMIT left as it was.
bool opening_limit(const char* value, int* limit);

// TASKVANE_SSH_MUX: sharing is on unless it says 0, no or off.
bool multiplexing_wanted(const char* value);

// TMPDIR/taskvane-ssh-UID, or /tmp/taskvane-ssh-UID when TMPDIR is unset, not
// absolute, holds a byte ssh's ControlPath could read as a token or a separator,
// or is too long for a socket path below it.
std::string control_dir_path(const char* tmpdir, unsigned uid);

// Creates DIR with mode 700 if it is missing; true only when DIR is then a folder
// (not a link) of UID's with mode 700 exactly.
bool make_private_dir(const std::string& dir, unsigned uid);

// FNV-1a of TEXT, 64 bits: the same for every adapter of every build, and not
// meant to be secret.
uint64_t stable_hash(std::string_view text);

// The control socket's file name for HOST as written under CONFIG: each name gets a
// connection of its own, so its host key is checked when that connection opens,
// even when another name leads to the same address. Always 16 hex digits: the
// path stays short enough for a socket whatever the name.
std::string control_socket_name(const std::string& config, const std::string& host);

// argv for "ssh OPTIONS -T -e none -- HOST WORDS...": no prompt, strict host keys,
// quick time-outs, keep-alives, and a shared connection when control_dir is set.
// A host that goes silent fails the command within settings.silence seconds: the
// keep-alives give it up, and a new connection to it (the master's check) times out
// within the rest.
std::vector<std::string> ssh_argv(const ssh_settings& settings, const std::string& host,
                                  const std::vector<std::string>& words);

// "ssh" or "plink", for messages.
const char* client_name(const ssh_settings& settings);

// ssh_argv, or plink_argv (plink.h) with the port of HOST's saved session
// (plink_session.h), as settings.client says.
std::vector<std::string> client_argv(const ssh_settings& settings, const std::string& host,
                                     const std::vector<std::string>& words);

// How much the adapters put inside ssh's command line, in place of sending it on
// ssh's standard input: a small copy's bytes, rsh's small standard input.
struct command_room {
  long long bytes = 0;     // at most this many bytes
  size_t command = 0;      // while the whole remote command stays this short
  bool raw_bytes = false;  // printf_format's form (remote_shell.h)
};
command_room in_command_room();

// ConnectTimeout for SILENCE: a third of it, from 1 to 5 seconds.
int connect_timeout(int silence);

// How long a command that opens a connection may take to log in: ssh's connect
// time-out, then authentication. Its opening slot is held no longer.
double open_limit_seconds(const ssh_settings& settings);

// How long a command waits for an opening slot before it opens without one.
double slot_wait_seconds(const ssh_settings& settings);

// True when HOST's shared connection is open: a command for it opens none.
bool shared_connection_open(const ssh_settings& settings, const std::string& host);

// The first command for a host name whose shared connection is not open opens it;
// the others for that name wait until it is open, or until the first has given up,
// so that a name's connection is opened once and not raced for by every place at
// once. Returns a lock for that first command, -1 for the others and when there is
// no sharing.
int claim_shared_connection(const ssh_settings& settings, const std::string& host);

// Closes LOCK of claim_shared_connection (when not -1) once the connection is open
// or SSH_PID (the first command's ssh; -1 when it could not start) has ended; the
// wait is a thread of its own, the command does not wait. errno is kept.
void hand_over_shared_connection(int lock, const ssh_settings& settings, const std::string& host,
                                 long ssh_pid);

// NAME's value in the environment; nullptr when it has none.
const char* environment_value(const char* name);

// The settings from the environment. When no private folder can be had, TOOL says
// so on standard error and the command goes without sharing and without a limit
// on openings. False, said on standard error, for a value it cannot take.
bool settings_from_environment(const char* tool, ssh_settings* settings);
