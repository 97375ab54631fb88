// The guard's own work, alike on every system; its wait and its kill are the
// system's (remote_guard_os.h).
#include "ssh/remote_guard.h"

#include <cerrno>
#include <cstdlib>

#include "platform/descriptor.h"
#include "ssh/local_file.h"
#include "ssh/plink_share.h"
#include "ssh/remote_guard_os.h"
#include "ssh/remote_shell.h"
#include "ssh/ssh_options.h"

namespace {

// A host that does not answer: ConnectTimeout (plink's login), then the second the
// command may take, and a little.
constexpr double GUARD_SECONDS = 8;

}  // namespace

long guard_group(const std::string& word) {
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(word.c_str(), &end, 10);
  const bool digits = !word.empty() && word[0] >= '0' && word[0] <= '9';
  return digits && *end == '\0' && errno == 0 && pid > 1 ? pid : 0;
}

int run_guard(const std::string& host, const std::string& group) {
  const long pid = guard_group(group);
  if (pid == 0)
    return 2;
  if (!guard_released())
    return 0;
  // rsh checked the settings before it started the guard. The guard takes no
  // opening slot: it ends a command, and most often over its open connection.
  ssh_settings settings;
  settings_from_environment("rsh", &settings);
  upstream_use use;
  join_upstream(&settings, host, &use);
  const int null_in = open_null_device(false);
  ssh_child ssh;
  const bool started = start_child(client_argv(settings, host, {end_group_command(pid)}),
                                   null_in >= 0 ? null_in : INHERIT, INHERIT, &ssh);
  close_descriptor(null_in);
  if (!started)
    return 1;
  int status;
  if (!wait_child_for(ssh.process, GUARD_SECONDS, &status)) {
    end_child_now(ssh.process);
    status = wait_child(ssh.process);
  }
  return status;
}
