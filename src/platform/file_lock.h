// An advisory lock on a file, held for the rest of the process's life. The system
// drops it when the process ends, however it ends, so a lock left by a process
// that died never holds anyone up.
#pragma once

#include <string>

enum class lock_result { HELD, HELD_BY_OTHER, FAILED };

// Creates the file when it is missing (a symbolic link fails, as everywhere the
// system writes) and locks it. HELD_BY_OTHER: another process has it, and *holder
// is that process's id, or 0 when it could not be learnt. FAILED: the file could
// not be opened or locked.
lock_result lock_for_life(const std::string& path, int* holder);
