// RUN: runs the jobs of joblist.txt on the hosts of hostlist.txt and records the
// run in status.txt.
#pragma once

#include "remote/command_runner.h"

// Returns 1 when every valid job completed; -1 when a file could not be opened,
// read or written, a valid job failed or was not run, the master could not run
// its commands, or the console lost messages; 128 + N when signal N stopped it.
int run(CommandRunner runner);
