// taskvane-agent: the host's end of a kept channel (agent_loop.h). It makes no
// NSS or locale call, so that linked statically it runs on any Linux of its
// architecture; it starts in HOME, as a command over ssh does.
#include <stdlib.h>
#include <unistd.h>

#include "agent/agent_loop.h"

int main() {
  const char* home = getenv("HOME");  // NOLINT(concurrency-mt-unsafe): one thread
  if (home != nullptr && *home != '\0' && chdir(home) != 0) {
    // Left where it was started, as ssh leaves a command whose home is gone.
  }
  return serve_agent();
}
