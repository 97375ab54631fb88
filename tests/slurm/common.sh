# Sourced by the tests on the Slurm bed (slurm.sh). Each is run as
# `sh TEST.sh [TASKVANE_BINARY]`, starts its own bed and stops it on exit. Exit
# status: 0 passed, 1 failed, 77 skipped (not root, no namespaces, no Slurm).
# shellcheck shell=sh
set -eu

skip() {
  echo "SKIPPED: $*"
  exit 77
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || skip "the Slurm bed starts real slurmd nodes in namespaces and needs root"
PATH=$PATH:/usr/sbin:/sbin
for tool in slurmctld slurmd slurmstepd munged salloc srun scontrol; do
  command -v "$tool" >/dev/null ||
    skip "$tool is missing: install the slurm_packages of scripts/packages.sh (scripts/test does)"
done
unshare --net --mount --pid --uts --fork --mount-proc true 2>/dev/null ||
  skip "this process cannot make network, mount, pid and UTS namespaces"
# The jobs' user makes user namespaces on the nodes, which are where this test is:
# the kernel's settings first, for the reason.
if [ "$(cat /proc/sys/kernel/unprivileged_userns_clone 2>/dev/null || echo 1)" = 0 ]; then
  skip "unprivileged user namespaces are off (kernel.unprivileged_userns_clone=0)"
fi
if [ "$(cat /proc/sys/kernel/apparmor_restrict_unprivileged_userns 2>/dev/null || echo 0)" = 1 ]; then
  skip "AppArmor keeps users from making user namespaces (kernel.apparmor_restrict_unprivileged_userns=1)"
fi
[ "$(cat /proc/sys/user/max_user_namespaces 2>/dev/null || echo 1)" -gt 0 ] ||
  skip "user namespaces are off (user.max_user_namespaces=0)"
unshare --help 2>/dev/null | grep -q -- --map-user= ||
  skip "this unshare has no --map-user (util-linux 2.38 or later)"
# A user who is not root, as the jobs run (nobody's uid is enough to ask); in a
# chroot, where the kernel never makes a user namespace, only this tells.
setpriv --reuid=65534 --regid=65534 --clear-groups \
  unshare --user --map-user=65534 --map-group=65534 --mount true 2>/dev/null ||
  skip "a user who is not root cannot make a user namespace here (never in a chroot)"

slurm=$(cd "$(dirname "$0")" && pwd)/slurm.sh
# shellcheck source=../../scripts/wait.sh
. "$(dirname "$0")/../../scripts/wait.sh"

# Not below /tmp: every node has a /tmp of its own, and the nodes read the bed's
# folder. The bed's user must reach it.
scratch=$(mktemp -d /var/tmp/tvslurm.XXXXXX)
chmod 755 "$scratch"
bed=$scratch/bed

# Processes a test starts outside the bed, ended by pid on exit.
pids_to_end=""

cleanup() {
  for pid in $pids_to_end; do kill -KILL "$pid" 2>/dev/null || true; done
  if [ -f "$bed/.slurmbed" ]; then "$slurm" stop "$bed" || true; fi
  rm -rf -- "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

start_bed() { # [N]
  "$slurm" start "$bed" "${1:-4}"
}

# CMD... as the bed's user, where the bed's clients run.
as_user() { # CMD...
  "$slurm" user "$bed" "$@"
}

# shellcheck source=../bytes.sh
. "$(dirname "$0")/../bytes.sh"

# all_bytes without a final newline: what adds or drops one at the end shows.
unended_bytes() {
  all_bytes
  printf 'no final newline'
}

# Seconds since the epoch, with hundredths where date gives them.
now() {
  date +%s.%N | cut -c1-13
}

# B - A in seconds, with two decimals.
seconds_between() { # A B
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'
}
