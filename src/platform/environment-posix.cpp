#include "platform/environment.h"

#include <stdlib.h>

#include "platform/installed_adapters.h"

bool environment_value(const char* name, std::string* value) {
  const char* text = getenv(name);  // NOLINT(concurrency-mt-unsafe)
  if (!text)
    return false;
  *value = text;
  return true;
}

bool put_first_on_path(const std::string& folder) {
  const char* path = getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
  // search_path_with puts its folder last: the folders after ours are PATH's own.
  const std::string rest = search_path_with(path, "");
  return setenv("PATH", (folder + ":" + rest).c_str(), 1) == 0;  // NOLINT(concurrency-mt-unsafe)
}

bool slurm_runs_here() {
  return true;
}
