#include "slurm/srun_step.h"

#include <cstring>

namespace {

bool all_digits(const std::string& text) {
  if (text.empty() || text.size() > 20)
    return false;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

// The step's script on the node, as "sh -c SCRIPT sh TOKEN FOLDER KIND COMMAND".
// The folder is the user's own (mode 700, not a link) or the step refuses it;
// "c:" in it is a link to "/", so that "c:/temp/PROG" is "/temp/PROG". The status
// line "TOKEN STATUS" follows the command's output; "TOKEN folder" or "TOKEN
// userns" say that the command did not run. Every process of a step has the
// run's folder in TASKVANE_SLURM_RUN, which the master's side never has: the
// clean-up (COMMAND the master's PID.START) first ends what is left of the run's
// steps on the node, every process of the user's with it, as srun killed
// outright leaves its step's processes running; the master, its adapters and
// their sruns live on, on the first node of an sbatch too.
const char STEP_SCRIPT[] = R"SH(t=$1 d=$2 k=$3 c=$4
if [ "$k" = clean ]; then
  for p in /proc/[0-9]*; do
    n=${p#/proc/}
    if [ "$n" != $$ ] && [ -O "$p" ] &&
      { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "TASKVANE_SLURM_RUN=$d"; then
      kill -KILL "$n" 2>/dev/null
    fi
  done
  if [ -L "$d" ] || { [ -e "$d" ] && [ ! -O "$d" ]; }; then printf '%s folder\n' "$t"; exit 0; fi
  rm -rf -- "$d" && printf '%s 0\n' "$t" || printf '%s 1\n' "$t"
  exit 0
fi
mkdir -m 700 "$d" 2>/dev/null
if [ -L "$d" ] || [ ! -d "$d" ] || [ ! -O "$d" ] || ! mkdir -p "$d/temp" "$d/root" ||
  { [ ! -L "$d/c:" ] && ! ln -s / "$d/c:" 2>/dev/null && [ ! -L "$d/c:" ]; } || ! cd "$d"; then
  printf '%s folder\n' "$t"
  exit 0
fi
TASKVANE_SLURM_RUN=$d
export TASKVANE_SLURM_RUN
if [ "$k" != private ]; then
  /bin/sh -c "$c"
  printf '%s %d\n' "$t" $?
  exit 0
fi
unshare --user --map-root-user --mount /bin/sh -c '
t=$1 d=$2 c=$5 r=$2/root
mount -t tmpfs taskvane "$r" || exit 1
for e in /*; do
  n=${e#/}
  case $n in proc | temp | lost+found) continue ;; esac
  if [ -L "$e" ]; then ln -s "$(readlink "$e")" "$r/$n" || exit 1
  elif [ -d "$e" ]; then { mkdir "$r/$n" && mount --rbind "$e" "$r/$n"; } || exit 1
  fi
done
{ mkdir "$r/proc" "$r/temp" && mount --rbind /proc "$r/proc" && mount --bind "$d/temp" "$r/temp"; } || exit 1
exec unshare --user --map-user="$3" --map-group="$4" --root="$r" --wd="$d" /bin/sh -c '\''
exec 2>&3 3>&-
/bin/sh -c "$2"
printf "%s %d\n" "$1" $?'\'' sh "$t" "$c"
' sh "$t" "$d" "$(id -u)" "$(id -g)" "$c" 3>&2 2>/dev/null || printf '%s userns\n' "$t"
)SH";

}  // namespace

bool slurm_run_from(const char* job, const char* master, const char* temp, slurm_run* run,
                    std::string* problem) {
  if (job == nullptr || *job == '\0') {
    *problem = "SLURM_JOB_ID is not set: the Slurm adapters run inside an allocation";
    return false;
  }
  run->job = job;
  if (!all_digits(run->job)) {
    *problem = "SLURM_JOB_ID is not a job id: " + run->job;
    return false;
  }
  if (master == nullptr || *master == '\0') {
    *problem = "TASKVANE_MASTER is not set: the Slurm adapters run a taskvane master's commands";
    return false;
  }
  run->master = master;
  const size_t dot = run->master.find('.');
  if (dot == std::string::npos || !all_digits(run->master.substr(0, dot)) ||
      !all_digits(run->master.substr(dot + 1))) {
    *problem = "TASKVANE_MASTER is not PID.START: " + run->master;
    return false;
  }
  if (temp == nullptr || *temp == '\0') {
    run->temp = temp_kind::PRIVATE;
  } else if (std::strcmp(temp, "site") == 0) {
    run->temp = temp_kind::SITE;
  } else {
    *problem = std::string("TASKVANE_SLURM_TEMP is neither unset nor \"site\": ") + temp;
    return false;
  }
  return true;
}

std::string run_folder(const slurm_run& run) {
  return "/tmp/taskvane-" + run.job + "-" + run.master;
}

std::string node_path(const slurm_run& run, const std::string& path) {
  if (run.temp == temp_kind::SITE || path.compare(0, 5, "/temp") != 0 ||
      (path.size() > 5 && path[5] != '/'))
    return path;
  return run_folder(run) + path;
}

std::vector<std::string> step_argv(const slurm_run& run, const std::string& node,
                                   const std::string& token, step_kind kind,
                                   const std::string& command) {
  const char* kind_word = kind == step_kind::CLEAN                                 ? "clean"
                          : kind == step_kind::COPY || run.temp == temp_kind::SITE ? "plain"
                                                                                   : "private";
  return {"srun",
          "--jobid=" + run.job,
          "--overlap",
          "-N1",
          "-n1",
          "-w",
          node,
          "/bin/sh",
          "-c",
          STEP_SCRIPT,
          "sh",
          token,
          run_folder(run),
          kind_word,
          command};
}

std::string no_namespace_reason() {
  return "cannot make a user namespace for the run's /temp (user namespaces are off: "
         "kernel.unprivileged_userns_clone, user.max_user_namespaces; or unshare has no "
         "--map-user); TASKVANE_SLURM_TEMP=site uses the node's own /temp";
}
