// rcp -a|-b SOURCE NODE:PATH
// rcp -a|-b NODE:PATH DESTINATION
// rcp --taskvane-adapter
// Copies one file to or from NODE of the allocation, as one srun step; a PATH of
// "/temp" or below it is the run's /temp on the node (slurm/srun_step.h). -a and
// -b both copy the bytes unchanged. The copy replaces its target whole, with the
// source's mode bits: the bytes go to a temporary file beside it, counted, and are
// renamed over it once complete. Exit status 0 when the copy succeeded, above zero
// when it failed; 255 and one line "rcp: NODE: REASON" when no status came back
// from the node. A local path beginning "/Taskvane/" is read as the master's
// folder's that TASKVANE_HOME names (ssh/home_path.h); "rcp --taskvane-adapter"
// says so.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/shown.h"
#include "platform/descriptor.h"
#include "slurm/srun_step.h"
#include "slurm/step_run.h"
#include "ssh/home_path.h"
#include "ssh/local_file.h"
#include "ssh/master_watch.h"
#include "ssh/operands.h"
#include "ssh/rcp_command.h"
#include "ssh/remote_shell.h"
#include "ssh/replace_file.h"
#include "ssh/ssh_process.h"

namespace {

int complain(const std::string& what, int error) {
  std::fprintf(stderr, "rcp: %s: %s\n", shown(what).c_str(), error_text(error).c_str());
  return 1;
}

int upload(const slurm_run& run, const std::string& source, const std::string& name,
           const location& to) {
  source_file in;
  if (!open_source(source, &in))
    return complain(source, errno);
  std::string token;
  if (!make_token(&token)) {
    close_descriptor(in.fd);
    std::fprintf(stderr, "rcp: no random bytes for the step's token\n");
    return 255;
  }
  // The bytes go on srun's standard input; the node's side counts them against the
  // size before the rename.
  const std::string command =
      upload_command(node_path(run, to.path), name, upload_mode(in.mode), in.size);
  const step_result r = run_step(step_argv(run, to.host, token, step_kind::COPY, command), token,
                                 in.fd, [](const char*, size_t) { return true; });
  close_descriptor(in.fd);
  return report_step("rcp", to.host, run_folder(run), r);
}

// What the node sends: one line of "ls -ln", then the bytes.
struct download_stream {
  std::string header;
  bool have_header = false;
  unsigned mode = 0;
  long long size = 0;
  long long received = 0;
  bool failed = false;  // a bad header, too many bytes or a write error
  int write_error = 0;
};

bool take_bytes(download_stream* d, int fd, const char* bytes, size_t n) {
  if (!d->have_header) {
    const char* end = static_cast<const char*>(std::memchr(bytes, '\n', n));
    const size_t used = end ? static_cast<size_t>(end - bytes) : n;
    d->header.append(bytes, used);
    if (d->header.size() > 4096 || (end && !parse_listing(d->header, &d->mode, &d->size))) {
      d->failed = true;
      return false;
    }
    if (!end)
      return true;
    d->have_header = true;
    bytes += used + 1;
    n -= used + 1;
  }
  d->received += static_cast<long long>(n);
  if (d->received > d->size) {
    d->failed = true;
  } else if (n > 0 && !write_all(fd, bytes, n)) {
    d->failed = true;
    d->write_error = errno;
  }
  return !d->failed;
}

int download(const slurm_run& run, const location& from, const location& to) {
  const std::string target = local_target(to.path, base_name(from.path));
  file_replacement rep;
  if (!begin_replacement(target, to.followed, &rep))
    return complain(target, errno);
  std::string token;
  const int null_in = open_null_device(false);
  if (null_in < 0 || !make_token(&token)) {
    abandon_replacement(&rep);
    std::fprintf(stderr, "rcp: no null device or random bytes for the step\n");
    return 255;
  }
  download_stream d;
  const step_result r = run_step(step_argv(run, from.host, token, step_kind::COPY,
                                           download_command(node_path(run, from.path))),
                                 token, null_in, [&](const char* bytes, size_t n) {
                                   return take_bytes(&d, rep.fd, bytes, n);
                                 });
  close_descriptor(null_in);
  const int status = report_step("rcp", from.host, run_folder(run), r);
  const bool complete = !d.failed && d.have_header && d.received == d.size;
  if (status != 0 || !complete) {
    abandon_replacement(&rep);
    if (status != 0)
      return status;
    if (d.write_error != 0)
      return complain(target, d.write_error);
    std::fprintf(
        stderr, "rcp: %s:%s: %s\n", shown(from.host).c_str(), shown(from.path).c_str(),
        d.have_header ? "the copy is incomplete" : "the node's answer is not a file listing");
    return 1;
  }
  if (!commit_replacement(&rep, d.mode))
    return complain(target, errno);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  prepare_standard_fds();
  if (argc == 2 && std::strcmp(argv[1], HOME_OPTION) == 0)
    return write_all(1, HOME_ANSWER, std::strlen(HOME_ANSWER)) ? 0 : 1;
  watch_master();
  rcp_args args;
  std::string source_name;
  if (const int refused =
          read_rcp_command(std::vector<std::string>(argv + 1, argv + argc), &args, &source_name))
    return refused;
  const location& from = args.source;
  const location& to = args.destination;
  if (from.remote == to.remote) {
    std::fprintf(stderr, "rcp: one side of a copy must be on a node, the other local\n");
    return 2;
  }
  slurm_run run;
  std::string problem;
  // NOLINTBEGIN(concurrency-mt-unsafe): read once, before srun starts
  if (!slurm_run_from(std::getenv("SLURM_JOB_ID"), std::getenv("TASKVANE_MASTER"),
                      std::getenv("TASKVANE_SLURM_TEMP"), &run, &problem)) {
    // NOLINTEND(concurrency-mt-unsafe)
    std::fprintf(stderr, "rcp: %s\n", problem.c_str());
    return 2;
  }
  if (to.remote)
    return upload(run, from.path, source_name, to);
  return download(run, from, to);
}
