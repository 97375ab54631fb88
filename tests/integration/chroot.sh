#!/bin/sh
# The cluster in a chroot whose / is not a mount point: it says why its hosts cannot
# start and what to do, and once the chroot's root is made a mount point as it says
# (mount --rbind ROOT ROOT), the chroot keeps its /proc and the hosts start, answer
# and stop, cycle after cycle. Then a second chroot that shares the first one's /run,
# as two machines made from one can: both clusters run at once, each on a port of
# its own though both are given the same CLUSTER_PORT, and stopping one leaves the
# other whole; the last one stops removes the shared folders.
# Each chroot is a folder of this test holding this machine's /usr and /etc bound
# read-only, its /dev, a /proc of its own and the source tree read-only, bound in a
# mount namespace of this test alone; nothing of the chroots is written outside
# that folder.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

if [ "${2:-}" != --inside ]; then
  mkdir "$scratch/root" "$scratch/root2"
  # Removed from here only, where nothing is bound on the chroots' folders.
  unshare --mount sh "$0" "$taskvane" --inside "$scratch/root" "$scratch/root2"
  exit 0
fi

root=$3
root2=$4
top=$(cd "$integration_dir/../.." && pwd)
in_cluster() { # ROOT ARGS...: the checkout's cluster script, run in the chroot ROOT
  r=$1
  shift
  chroot "$r" env TASKVANE_ADAPTERS=/tmp/adapters /bin/sh /taskvane/tests/cluster/cluster.sh "$@"
}
# shellcheck disable=SC2317 # run by common.sh's EXIT trap
cleanup() {
  for r in "$root" "$root2"; do
    if [ -f "$r/tmp/c/.cluster" ]; then in_cluster "$r" stop /tmp/c || true; fi
  done
  rm -rf -- "$scratch"
}

make_root() { # ROOT
  mkdir "$1/usr" "$1/etc" "$1/dev" "$1/proc" "$1/tmp" "$1/run" "$1/root" "$1/taskvane"
  for d in bin sbin lib lib32 lib64 libx32; do
    if [ -L "/$d" ]; then ln -s "usr/$d" "$1/$d"; fi
  done
  mount --bind -o ro /usr "$1/usr"
  mount --bind -o ro /etc "$1/etc"
  mount --bind /dev "$1/dev"
  mount -t proc proc "$1/proc"
  mount --bind -o ro "$top" "$1/taskvane"
  mkdir "$1/tmp/w" "$1/tmp/adapters"
  cp "$adapters/rcp" "$adapters/rsh" "$1/tmp/adapters/"
}
make_root "$root"

# The chroots' clusters take their locks on the chroots' folders: hold the one every
# other cluster takes while it starts, so that none picks the same port meanwhile.
# The cluster is not given the descriptor, lest its hosts hold the lock.
exec 6</run
flock -x 6
got=0
in_cluster "$root" start /tmp/c 1 >"$scratch/out" 2>"$scratch/err" 6<&- || got=$?
[ "$got" -ne 0 ] || fail "the cluster started in a chroot whose / is not a mount point"
grep -q 'cannot change root filesystem propagation' "$scratch/err" ||
  { cat "$scratch/err" >&2; fail "the cluster did not show why its hosts cannot start"; }
advice=$(grep -o 'mount --[a-z]* ROOT ROOT' "$scratch/err") ||
  { cat "$scratch/err" >&2; fail "the cluster did not say what to do"; }
[ ! -e "$root/tmp/c" ] || fail "the failed start left its folder"

# As it says, word for word.
# shellcheck disable=SC2086 # the advice's words
${advice%ROOT ROOT} "$root" "$root"
chroot "$root" sh -c '[ -e /proc/self/stat ]' ||
  fail "after '$advice' the chroot's /proc is hidden"
# A hidden /proc showed as a start that fails now and then: several cycles.
for cycle in 1 2 3 4; do
  in_cluster "$root" start /tmp/c 2 6<&- || fail "start $cycle failed once / was a mount point"
  [ "$(in_cluster "$root" master /tmp/c /tmp/w rsh node2 hostname)" = node2 ] ||
    fail "node2 did not answer in cycle $cycle"
  in_cluster "$root" stop /tmp/c || fail "the cluster did not stop in cycle $cycle"
done
for f in temp Taskvane run/sshd; do
  [ ! -e "$root/$f" ] || fail "the stopped cluster left /$f"
done

# A second machine sharing the first one's /run.
make_root "$root2"
mount --bind "$root/run" "$root2/run"
mount --rbind "$root2" "$root2"
in_cluster "$root" start /tmp/c 1 6<&- || fail "the first of two clusters did not start"
port=$(cat "$root/tmp/c/port")
CLUSTER_PORT=$port in_cluster "$root2" start /tmp/c 1 6<&- ||
  fail "a second cluster given the first one's port as CLUSTER_PORT did not start"
exec 6<&-
[ "$(cat "$root2/tmp/c/port")" -gt "$port" ] ||
  fail "the second cluster took port $(cat "$root2/tmp/c/port"), not one after $port"
in_cluster "$root" stop /tmp/c || fail "the first cluster did not stop"
[ -d "$root/run/sshd" ] || fail "stopping one cluster removed the /run/sshd the other uses"
for f in temp Taskvane; do
  [ ! -e "$root/$f" ] || fail "the first cluster left its /$f"
done
in_cluster "$root2" master /tmp/c /tmp/w rsh node1 hostname >"$scratch/out" 2>&1 || true
[ "$(cat "$scratch/out")" = node1 ] ||
  { cat "$scratch/out" >&2; fail "the second cluster's node1 did not answer once the first had stopped"; }
in_cluster "$root2" stop /tmp/c || fail "the second cluster did not stop"
for f in temp Taskvane run/sshd; do
  [ ! -e "$root2/$f" ] || fail "the last cluster left /$f"
done
echo "PASS: the cluster in a chroot, its advice, and two clusters sharing one /run"
