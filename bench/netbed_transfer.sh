#!/bin/sh
# Times the adapters' copies against bare ssh on the very same shared connection,
# on the network bed (tests/netbed/netbed.sh), side by side in one run:
#   - an upload of 1 KB, "rcp -b FILE node1:/temp", against ssh node1 'cat >FILE'
#     (wall time; goal: 1.15 at most);
#   - a download of 100 MB, "rcp -b node1:/temp/big big", against
#     ssh node1 'cat /temp/big' >big (CPU time of the master's side; goal: 1.3 at most).
# Each figure is a median; the sides take turns, in turned-round order every other
# time. Needs root.
#
#   bench/netbed_transfer.sh [TASKVANE_BINARY]   (the adapters from libexec/taskvane beside it)
#   CALLS=21 ROUNDS=5 NETBED_DELAY=20+5 bench/netbed_transfer.sh
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
needs_root "a bed of hosts"
calls=${CALLS:-21}
rounds=${ROUNDS:-5}
bench_taskvane "$@"
adapters=$(cd "${ADAPTERS:-$(dirname "$taskvane")/libexec/taskvane}" && pwd)
command -v /usr/bin/time >/dev/null || { echo "netbed_transfer: needs /usr/bin/time (package time)" >&2; exit 1; }

start_bed tvt 1
work=$scratch/work
mkdir "$work" "$scratch/tmp"
head -c 1024 /dev/urandom >"$work/small"
head -c 100000000 /dev/urandom >"$scratch/bed/node1/temp/big"

# The whole measurement runs on the master, over one connection the adapters open
# and keep open; bare ssh joins it by its control socket.
# shellcheck disable=SC2016 # for the master's shell
TMPDIR=$scratch/tmp "$netbed" master "$scratch/bed" "$work" env PATH="$adapters:$PATH" \
  CALLS="$calls" ROUNDS="$rounds" sh -c '
  set -eu
  rsh node1 true
  socket=$(ls -d "$TMPDIR"/taskvane-ssh-*/* | grep -v "\.lock$" | head -1)
  bare() { ssh -F "$TASKVANE_SSH_CONFIG" -o ControlMaster=no -o "ControlPath=$socket" -T -e none node1 "$@"; }
  now() { date +%s.%N; }
  took() { awk -v a="$1" -v b="$2" "BEGIN { printf \"%.4f\\n\", b - a }"; }
  # The ssh that holds the connection (its master) does the work of a bare ssh: its
  # CPU counts on both sides.
  master=$(ssh -F "$TASKVANE_SSH_CONFIG" -o "ControlPath=$socket" -O check node1 2>&1 | sed -n "s/.*pid=\([0-9]*\).*/\1/p")
  [ -n "$master" ] || { echo "netbed_transfer: no master of the shared connection" >&2; exit 1; }
  tick=$(getconf CLK_TCK)
  ticks() { awk "{ print \$14 + \$15 }" "/proc/$master/stat"; }
  cpu() {
    t0=$(ticks)
    /usr/bin/time -f "%U %S" -o "$1" sh -c "$2" >/dev/null
    awk -v m="$(($(ticks) - t0))" -v hz="$tick" "{ print \$1 + \$2 + m / hz }" "$1"
  }
  i=0
  while [ $i -lt "$CALLS" ]; do
    for side in $( [ $((i % 2)) -eq 0 ] && echo "rcp bare" || echo "bare rcp"); do
      a=$(now)
      if [ $side = rcp ]; then rcp -b small node1:/temp; else bare "cat >/temp/small" <small; fi
      took "$a" "$(now)" >>"up.$side"
    done
    i=$((i + 1))
  done
  i=0
  while [ $i -lt "$ROUNDS" ]; do
    for side in $( [ $((i % 2)) -eq 0 ] && echo "rcp bare" || echo "bare rcp"); do
      if [ $side = rcp ]; then
        cpu t.rcp "rcp -b node1:/temp/big big" >>down.rcp
      else
        cpu t.bare "ssh -F \"$TASKVANE_SSH_CONFIG\" -o ControlMaster=no -o ControlPath=$socket -T -e none node1 \"cat /temp/big\" >big" >>down.bare
      fi
      [ "$(wc -c <big)" -eq 100000000 ] || { echo "netbed_transfer: the download is short" >&2; exit 1; }
      rm -f big
    done
    i=$((i + 1))
  done
'
echo "On one shared connection, links of ${NETBED_DELAY:-20+5} ms each way:"
awk -v a="$(median <"$work/up.rcp")" -v b="$(median <"$work/up.bare")" -v n="$calls" 'BEGIN {
  printf "  upload 1 KB (median of %d)    rcp %.3f s   ssh cat >f %.3f s   ratio %.2f (goal: 1.15 at most)\n", n, a, b, a / b }'
awk -v a="$(median <"$work/down.rcp")" -v b="$(median <"$work/down.bare")" -v n="$rounds" 'BEGIN {
  printf "  download 100 MB, CPU (median of %d)   rcp %.2f s   ssh cat >f %.2f s   ratio %.2f (goal: 1.3 at most)\n", n, a, b, a / b }'
