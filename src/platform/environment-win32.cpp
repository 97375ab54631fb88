#include "platform/environment.h"

#include <stdlib.h>

bool environment_value(const char* name, std::string* value) {
  const char* text = getenv(name);
  if (!text)
    return false;
  *value = text;
  return true;
}

// Never asked for: Slurm has no Windows nodes.
bool put_first_on_path(const std::string&) {
  return false;
}

bool slurm_runs_here() {
  return false;
}
