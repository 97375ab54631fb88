#!/bin/sh
# The master run from a checkout in the login user's home, where a clone made as root
# naturally goes: the cluster script, the adapters and the binary are all used from
# a throw-away folder below the home (~/tv-XXXXXX), on which the source tree (and
# the binary's folder, when that lies outside it) is bound in a mount namespace of
# this test alone. Nothing is copied or written there; the folder is removed on exit.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

if [ "${2:-}" != --inside ]; then
  place=$(mktemp -d "$(getent passwd "${CLUSTER_USER:-root}" | cut -d: -f6)/tv-XXXXXX")
  mkdir "$place/taskvane" "$place/build"
  # rmdir, never rm -r: the folders are empty here, whatever is bound on them inside.
  # shellcheck disable=SC2317 # run by common.sh's EXIT trap
  cleanup() {
    rm -rf -- "$scratch"
    rmdir "$place/taskvane" "$place/build" "$place" || echo "left $place behind" >&2
  }
  unshare --mount sh "$0" "$taskvane" --inside "$place"
  exit 0
fi

place=$3
top=$(cd "$integration_dir/../.." && pwd)
mount --bind "$top" "$place/taskvane"
case $taskvane in
  "$top"/*) binary=$place/taskvane/${taskvane#"$top"/} ;;
  *)
    mount --bind "$(dirname "$taskvane")" "$place/build"
    binary=$place/build/$(basename "$taskvane")
    ;;
esac
# The built adapters, as the checkout's folders show them.
case $adapters in
  "$top"/*) adapters=$place/taskvane/${adapters#"$top"/} ;;
  "$(dirname "$taskvane")"/*) adapters=$place/build/${adapters#"$(dirname "$taskvane")"/} ;;
esac
# From here on common.sh's helpers start, use and stop the checkout's cluster.
cluster=$place/taskvane/tests/cluster/cluster.sh
start_cluster 2

cd "$work" || exit 1
printf '#!/bin/sh\nhostname\nexec cat\n' >echo.sh
chmod 755 echo.sh
printf 'from the home\n' >in.txt
: >out.txt
echo "std echo.sh in.txt out.txt" >joblist.txt
printf 'node1\nnode2\n' >hostlist.txt

taskvane=$binary
run_taskvane RUN
[ "$status" -eq 1 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "exit status $status, expected 1"; }
[ "$(sed -n 2p out.txt)" = "from the home" ] || { cat out.txt >&2; fail "the job's output did not come back"; }

# The adapters on the master's PATH are the checkout's own, and the real ~/.ssh, if
# there is one, is hidden.
rsh=$(on_master sh -c 'command -v rsh')
case $rsh in "$place"/*) ;; *) fail "the master's rsh is $rsh, not one of the checkout in $place" ;; esac
# shellcheck disable=SC2016
on_master sh -c '[ ! -d ~/.ssh ] || [ -z "$(ls -A ~/.ssh)" ]' || fail "the master sees the real ~/.ssh"
