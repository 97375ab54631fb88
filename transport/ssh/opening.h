// How many new SSH connections the user's adapters open at once to one sshd
// (TASKVANE_SSH_OPENING): sshd drops connections that have not logged in once
// MaxStartups of them wait, and behind one jump host every host shares that
// limit. A destination is the host and port ssh connects to for a name (its
// HostName, as `ssh -G` says), or the jump host (or proxy command) it goes through;
// names of distinct destinations do not wait for each other. A command that must open a connection
// takes a slot of its destination first and gives it back once its login is done; one that uses an
// open shared connection takes none.
//
// The slots are bytes of one file in the private folder, each destination a range
// of its own, each slot held with an open file description lock: it goes with the
// descriptor, so a holder that dies frees its slot. On Windows nothing is limited:
// opening-win32.cpp says why.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "ssh/ssh_options.h"
#include "ssh/ssh_process.h"

// What `ssh -G NAME` says of where a start of ssh for NAME goes first.
struct ssh_route {
  std::string hostname;  // as configured: HostName, else the name
  std::string port;
  std::string jump;   // the first hop of ProxyJump, without its user; empty for none
  std::string proxy;  // ProxyCommand as configured; empty for none
};
ssh_route read_ssh_route(std::string_view config_dump);

// The destination ROUTE's slots are kept for: its jump host, else its proxy command,
// else its hostname and port. The hostname is not looked up: the adapters are
// linked statically, without the name service, so two HostNames of one address
// are two destinations.
std::string route_destination(const ssh_route& route);

// Where DESTINATION's slots begin in the lock file, each of the 256 at most a byte.
long long destination_offset(const std::string& destination);

// Takes one of DESTINATION's LIMIT slots of the lock file in DIR, trying again now
// and then for up to SECONDS. The slot's descriptor; -1 when none came free in time,
// or when the file cannot be had (empty DIR among them).
int take_opening_slot(const std::string& dir, const std::string& destination, int limit,
                      double seconds);

// HOST's destination, as ssh under SETTINGS reaches it (ssh -G; the name itself for
// plink, or when ssh cannot tell).
std::string opening_destination(const ssh_settings& settings, const std::string& host);

// Gives back a slot of take_opening_slot (nothing for -1).
void release_opening_slot(int slot);

// What one start of ssh holds while it opens a connection: the name's claim
// (claim_shared_connection) and an opening slot, each -1 when not held.
struct opening_claim {
  int name_lock = -1;
  int slot = -1;
  // HELD, then OVER once the login is known to be done (the host's side answered) or
  // ssh has ended, and LET_GO once the watch has let go.
  std::shared_ptr<std::atomic<int>> state = std::make_shared<std::atomic<int>>(HELD);
  static constexpr int HELD = 0, OVER = 1, LET_GO = 2;
};

// Before ssh starts: claims HOST's shared connection, then takes a slot of its
// destination unless that connection is open by then.
opening_claim begin_opening(const ssh_settings& settings, const std::string& host);

// When CLAIM holds HOST's name (the first command for it, OpenSSH sharing), opens
// HOST's shared connection before the command: ssh runs "exit" on the host, in a
// session of its own, and leaves the connection behind in the background
// (ControlPersist). So the connection, and what its ssh starts for it (ProxyJump's
// ssh -W, a ProxyCommand), are not of the command's process group, which the master
// ends once the command has ended; the command then runs over it, in its group, as
// every later command does. A stop that comes meanwhile is passed on to that ssh.
// Returns 0 when the command is to start (the connection open, or nothing to open)
// with CLAIM let go; else ssh's exit status, 255 when the host could not be reached
// or a stop came, what ssh said in HELD and how long it took in SECONDS.
int open_shared_connection(opening_claim* claim, const ssh_settings& settings,
                           const std::string& host, held_stderr* held, double* seconds);

// Once ssh started as SSH_PID (-1 when it could not): a thread of the adapter holds
// the claim until HOST's control socket is there, end_opening, ssh's end or
// open_limit_seconds, whichever comes first. Without sharing and without an answer
// to tell it (an upload), the slot is held for the whole of that time. errno is kept.
void hand_over_opening(const opening_claim& claim, const ssh_settings& settings,
                       const std::string& host, long ssh_pid);

// The login is done, or ssh has ended: what the claim still holds goes, and is gone
// when it returns (within a few tens of milliseconds), so that a new start of ssh
// can take it again.
void end_opening(const opening_claim& claim);
