#!/bin/sh
# The cluster in a chroot whose / is not a mount point: it says why its hosts cannot
# start and what to do, and once the chroot's root is made a mount point as it says
# (mount --bind ROOT ROOT), the hosts start and answer. The chroot is a folder of
# this test holding this machine's /usr and /etc bound read-only, its /dev, a /proc
# of its own and the source tree read-only, bound in a mount namespace of this test
# alone; nothing of the chroot is written outside that folder.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

if [ "${2:-}" != --inside ]; then
  mkdir "$scratch/root"
  # Removed from here only, where nothing is bound on the chroot's folders.
  unshare --mount sh "$0" "$taskvane" --inside "$scratch/root"
  exit 0
fi

root=$3
top=$(cd "$integration_dir/../.." && pwd)
in_cluster() { # ARGS...: the checkout's cluster script, run in the chroot
  chroot "$root" env TASKVANE_ADAPTERS=/tmp/adapters /bin/sh /taskvane/tests/cluster/cluster.sh "$@"
}
# shellcheck disable=SC2317 # run by common.sh's EXIT trap
cleanup() {
  if [ -f "$root/tmp/c/.cluster" ]; then in_cluster stop /tmp/c || true; fi
  rm -rf -- "$scratch"
}

mkdir "$root/usr" "$root/etc" "$root/dev" "$root/proc" "$root/tmp" "$root/run" \
  "$root/root" "$root/taskvane"
for d in bin sbin lib lib32 lib64 libx32; do
  if [ -L "/$d" ]; then ln -s "usr/$d" "$root/$d"; fi
done
mount --bind -o ro /usr "$root/usr"
mount --bind -o ro /etc "$root/etc"
mount --bind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --bind -o ro "$top" "$root/taskvane"

# The chroot's cluster takes its locks on the chroot's folders: hold the one every
# other cluster takes while it starts, so that none picks the same port meanwhile.
# The cluster is not given the descriptor, lest its hosts hold the lock.
exec 6</run
flock -x 6
got=0
in_cluster start /tmp/c 1 >"$scratch/out" 2>"$scratch/err" 6<&- || got=$?
[ "$got" -ne 0 ] || fail "the cluster started in a chroot whose / is not a mount point"
grep -q 'cannot change root filesystem propagation' "$scratch/err" ||
  { cat "$scratch/err" >&2; fail "the cluster did not show why its hosts cannot start"; }
grep -qF 'mount --bind ROOT ROOT' "$scratch/err" ||
  { cat "$scratch/err" >&2; fail "the cluster did not say what to do"; }
[ ! -e "$root/tmp/c" ] || fail "the failed start left its folder"

# As it says: the chroot's root a mount point of its own (recursive, keeping the
# binds below it).
mount --rbind "$root" "$root"
in_cluster start /tmp/c 1 6<&- || fail "the cluster did not start once / was a mount point"
exec 6<&-
mkdir "$root/tmp/w" "$root/tmp/adapters"
cp "$adapters/rcp" "$adapters/rsh" "$root/tmp/adapters/"
[ "$(in_cluster master /tmp/c /tmp/w rsh node1 hostname)" = node1 ] ||
  fail "node1 did not answer"
in_cluster stop /tmp/c || fail "the cluster did not stop"
