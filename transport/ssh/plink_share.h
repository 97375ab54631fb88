// One shared connection per host name with plink (TASKVANE_SSH_CLIENT=plink and
// TASKVANE_SSH_MUX not off). The first command for a name starts the name's
// upstream: a holder, the adapter itself again ("--upstream HOST") in a session of
// its own, running "plink -share -N" logged in to HOST. The others for that name
// wait until it has logged in, or given up, as with OpenSSH's ControlMaster, and
// run "plink -share" over it; when it gives up, they fail with its reason. Each
// command holds a shared lock on the name's use file while it runs; the holder
// ends its plink once it has found that file free for UPSTREAM_LINGER_SECONDS, as
// ControlPersist=10s, and with it when plink ends.
// So no holder outlives the commands that used it by more than that: a master that
// is stopped or killed ends its commands (ssh/master_watch.h), and then the holder
// goes. The holder keeps the command's environment, the master's marker among it
// (src/platform/command_record.h), so the next run of a master that was killed
// outright ends it too; plink is in the holder's process group.
//
// The files are in the private folder of the control sockets. On Windows they
// live in the user's %TEMP%\taskvane-ssh, and the holder is a process of its own
// outside the command's console (plink_share-win32.cpp).
#pragma once

#include <string>

#include "ssh/ssh_options.h"

// The holder's first word: no host begins with "-".
constexpr char UPSTREAM_OPTION[] = "--upstream";

constexpr double UPSTREAM_LINGER_SECONDS = 10;

// A command's hold on its name's upstream; released when the adapter ends.
struct upstream_use {
  int fd = -1;
};

// Before a command for HOST starts, with plink and sharing: sets settings->upstream
// once HOST's upstream is logged in, starting it when none runs. True also when
// there is no sharing, or the wait for another command's upstream ran out (the
// command then goes without). False when the upstream this command started gave
// up: FAILURE gets what its plink said, for plink_failure_line.
bool use_upstream(ssh_settings* settings, const std::string& host, upstream_use* use,
                  std::string* failure);

// rsh's guard: over HOST's upstream when one is logged in; starts none.
void join_upstream(ssh_settings* settings, const std::string& host, upstream_use* use);

// The holder's own work, "ADAPTER --upstream HOST". Its exit status.
int run_upstream(const std::string& host);
