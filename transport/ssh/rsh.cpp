// rsh HOST COMMAND...
// Runs COMMAND on HOST with OpenSSH's ssh. Standard input, standard output and the
// remote command's exit status pass through unchanged; 255 (or another status above
// zero) when the host cannot be used, with one line "rsh: HOST: REASON".
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ssh/operands.h"
#include "ssh/ssh_options.h"
#include "ssh/ssh_process.h"

int main(int argc, char** argv) {
  open_standard_fds();
  RshArgs args;
  if (!parse_rsh_args(std::vector<std::string>(argv + 1, argv + argc), &args)) {
    std::fprintf(stderr, "usage: rsh HOST COMMAND...\n");
    return 2;
  }
  SshSettings settings = settings_from_environment("rsh");
  SshChild ssh;
  if (!start_child(ssh_argv(settings, args.host, args.command), kInherit, kInherit, &ssh)) {
    std::fprintf(stderr, "rsh: cannot run ssh: %s\n", error_text(errno).c_str());
    return 127;
  }
  forward_signals_to(ssh.pid);
  HeldStderr held;
  drain_stderr(ssh.err_fd, &held);
  return report_ssh_end("rsh", args.host, wait_child(ssh.pid), held);
}
