// POSIX only (Windows has start_own_program in platform/child_handles.h): this
// adapter started again for a helper that outlives the command, the holder of a
// shared connection or rsh's guard.
#pragma once

#include <string>
#include <vector>

// Starts /proc/self/exe with WORDS after its name, in a session of its own with no
// signal blocked. Its descriptors 0, 1 and 2 are those of STANDARD (-1: /dev/null),
// 3 is FOURTH when that is not -1, and it inherits no other. Its pid, or -1.
long start_own_program(const std::vector<std::string>& words, const int (&standard)[3], int fourth);
