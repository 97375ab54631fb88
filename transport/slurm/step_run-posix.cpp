/*
 * Runs one step through srun and turns its outcome into an exit status. run_step reads srun's
 * output and error pipes and the stop signals in one poll loop until both pipes have ended, then
 * settles the held bytes and waits for srun; report_step gives the command's own status, or writes
 * one failure line and returns 255. The token given to run_step must be the one in ARGV's words,
 * or no status line is found.
 */
#include "slurm/step_run.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include "common/shown.h"
#include "platform/descriptor.h"
#include "slurm/srun_step.h"
#include "slurm/srun_words.h"
#include "ssh/ssh_process.h"
#include "ssh/ssh_reason.h"

bool make_token(std::string* token) {
  unsigned char bytes[16];
  size_t have = 0;
  // getrandom may give fewer bytes than asked for or be interrupted, so the loop goes on from
  // HAVE; on failure TOKEN keeps its old value.
  while (have < sizeof bytes) {
    const ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    have += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  token->clear();
  for (unsigned char b : bytes) {
    token->push_back(digits[b >> 4]);
    token->push_back(digits[b & 15]);
  }
  return true;
}

step_result run_step(const std::vector<std::string>& argv, const std::string& token, int in,
                     const std::function<bool(const char*, size_t)>& on_output) {
  step_result result;
  ssh_child srun;
  if (!start_child(argv, in < 0 ? INHERIT : in, PIPE, &srun)) {
    result.error = errno;
    return result;
  }
  result.started = true;
  forward_signals_to(srun.process);
  step_output out;
  out.token = token;
  srun_stderr err;
  bool taking = true;
  std::string passed;
  std::string to_stderr;
  // Once ON_OUTPUT has returned false it is not called again, but the pipe is still read to its
  // end, so that srun does not block on a full one.
  const auto give = [&]() {
    if (taking && !passed.empty())
      taking = on_output(passed.data(), passed.size());
    passed.clear();
  };
  // The stop signals reach srun as they came; whatever came, srun is then told
  // SIGTERM too, which ends the step on the node: SIGINT alone has srun report
  // its tasks, and a SIGINT that has it quit leaves the step running.
  pollfd fds[3] = {
      {srun.out_fd, POLLIN, 0}, {srun.err_fd, POLLIN, 0}, {stop_signal_fd(), POLLIN, 0}};
  int open_fds = 2;
  bool terminated = false;
  char buffer[65536];
  while (open_fds > 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      while (read(fds[2].fd, buffer, sizeof buffer) > 0) {
      }
      if (!terminated && stop_signal() != 0 && stop_signal() != SIGTERM)
        kill(static_cast<pid_t>(srun.process.id), SIGTERM);
      terminated = true;
      // poll skips a negative descriptor, so the stop branch runs once; OPEN_FDS leaves this one
      // out, so it does not keep the loop going.
      fds[2].fd = -1;
    }
    for (int i = 0; i < 2; ++i) {
      pollfd& p = fds[i];
      // Any event leads to a read, not POLLIN alone: a pipe whose writer has gone may report just
      // POLLHUP, and the read of 0 bytes then closes it.
      if (p.fd < 0 || p.revents == 0)
        continue;
      const ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      if (n <= 0) {
        close(p.fd);
        p.fd = -1;
        --open_fds;
      } else if (i == 0) {
        take_output(&out, buffer, static_cast<size_t>(n), &passed);
        give();
      } else {
        take_stderr(&err, buffer, static_cast<size_t>(n), &to_stderr);
        write_all(2, to_stderr.data(), to_stderr.size());
        to_stderr.clear();
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0)
      close(fds[i].fd);
  }
  result.end = finish_output(&out, &passed);
  give();
  finish_stderr(&err, &to_stderr);
  write_all(2, to_stderr.data(), to_stderr.size());
  result.srun_lines = err.srun_lines;
  // Waiting comes after both pipes are closed: srun could otherwise block on a full pipe and never
  // exit.
  result.srun_status = wait_child(srun.process);
  forward_signals_to(child_handle{});
  return result;
}

int report_step(const char* tool, const std::string& node, const std::string& folder,
                const step_result& result) {
  std::string reason;
  if (!result.started) {
    reason = "cannot run srun: " + error_text(result.error);
  } else {
    switch (result.end.kind) {
      case step_end_kind::STATUS:
        return result.end.status;
      case step_end_kind::NO_FOLDER:
        reason = "cannot make the run's folder " + folder + " (or it is not the user's own)";
        break;
      case step_end_kind::NO_USERNS:
        reason = no_namespace_reason();
        break;
      case step_end_kind::NONE:
        reason = stop_signal() != 0
                     ? "stopped by signal " + std::to_string(stop_signal())
                     : shown_line(srun_reason(result.srun_lines, result.srun_status));
        break;
    }
  }
  const std::string line = host_failure_line(tool, node, reason);
  write_all(2, line.data(), line.size());
  return 255;
}
