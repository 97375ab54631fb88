// An adapter started by a master notices when that master has gone, however it
// went, and then stops as on SIGTERM: rsh has the command ended on the host, rcp
// leaves its target as it was. A master killed outright would otherwise leave its
// commands running, writing into files that the next run in its folder begins
// anew. The master hands its commands the read end of a pipe that ends with it,
// named in TASKVANE_MASTER_FD (src/platform/master_fd.h); without that variable
// the adapter works as ever.
//
// On Windows it does nothing: there the master's job objects end its commands, the
// adapters with them, when the master dies.
#pragma once

// Starts watching the master's pipe, when the environment names one, and takes
// the variable out of the environment: ssh and rsh's guard are not the master's
// commands. Called once, first thing, before any other thread exists.
void watch_master();
