// The master's own environment: what it reads of it, and the one change it makes
// to it (the Slurm adapters first on PATH), made before any thread exists.
#pragma once

#include <string>

// True when the variable is set, with its value in *value.
bool environment_value(const char* name, std::string* value);

// Puts folder first on PATH (sh's default folders after it when PATH is unset).
// Only while the master has one thread: nothing reads the environment meanwhile.
bool put_first_on_path(const std::string& folder);

// Whether a Slurm allocation can be this system's (false on Windows).
bool slurm_runs_here();
