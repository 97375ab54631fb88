// The lease: one master's agents on a host at a time. A lock on the file "lease"
// in a folder of the user's on the host's own disk, held for as long as the
// agent runs; the file names the master and the agent.
#pragma once

#include <string>

#include "agent/protocol.h"

enum class lease_result {
  TAKEN,   // ours now
  SHARED,  // held by another agent of the same master (two names of one host)
  HELD,    // held by another master's agent, named in *holder
  FAILED,  // the folder or the file is not usable: *error, *what
};

struct lease_handle {
  int fd = -1;
};

// This host and agent, for the agent's hello: the host's name and boot id, the
// agent's pid and start time (since empty).
master_identity this_agent();

// The lease's folder: TASKVANE_AGENT_LEASES when set (for the tests), else
// /tmp/taskvane-agent-UID.
std::string lease_folder();

lease_result take_lease(const std::string& folder, const master_identity& master,
                        lease_handle* lease, lease_record* holder, int* error, std::string* what);

// Ends the agent that holds the lease for EXPECTED (SIGTERM, which has it end its
// groups; SIGKILL when it has not let go within a few seconds), then takes the
// lease as take_lease does. HELD when another holds it by then.
lease_result take_over_lease(const std::string& folder, const master_identity& expected,
                             const master_identity& master, lease_handle* lease,
                             lease_record* holder, int* error, std::string* what);
