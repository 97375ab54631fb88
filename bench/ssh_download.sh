#!/bin/sh
# Times a download of 100 MB on loopback, over a cluster of real SSH hosts
# (tests/cluster/cluster.sh): "rcp -b node1:/temp/big big" against
# ssh node1 'cat /temp/big' >big on the very same shared connection, and, when
# BEFORE names a folder with another rcp (an older build's libexec/taskvane), that
# rcp too. Wall time and CPU time of the master's side (the ssh that holds the
# connection does a bare ssh's work: its CPU counts on every side). Each figure is
# a median; the sides take turns, in an order turned every round. Needs root.
#
#   bench/ssh_download.sh [TASKVANE_BINARY]   (the adapters from libexec/taskvane beside it)
#   ROUNDS=9 MB=100 BEFORE=/path/to/old/libexec/taskvane bench/ssh_download.sh
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
needs_root "sshd hosts"
rounds=${ROUNDS:-9}
mb=${MB:-100}
before=${BEFORE:-}
bench_taskvane "$@"
new=$(cd "${ADAPTERS:-$(dirname "$taskvane")/libexec/taskvane}" && pwd)
[ -x "$new/rcp" ] || { echo "ssh_download: no rcp in $new" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before/rcp" ] || { echo "ssh_download: no rcp in $before" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "ssh_download: needs /usr/bin/time (package time)" >&2; exit 1; }
cluster=$top/tests/cluster/cluster.sh

scratch=$(mktemp -d /tmp/tvd.XXXXXX)
cleanup() {
  if [ -f "$scratch/cluster/.cluster" ]; then "$cluster" stop "$scratch/cluster"; fi
  rm -rf -- "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
"$cluster" start "$scratch/cluster" 1
mkdir "$scratch/work" "$scratch/tmp"
head -c "$((mb * 1000000))" /dev/urandom >"$scratch/cluster/node1/temp/big"

# shellcheck disable=SC2016 # for the master's shell
TMPDIR=$scratch/tmp "$cluster" master "$scratch/cluster" "$scratch/work" \
  env ROUNDS="$rounds" BYTES="$((mb * 1000000))" NEW="$new" BEFORE="$before" sh -c '
  set -eu
  "$NEW/rsh" node1 true
  socket=$(ls -d "$TMPDIR"/taskvane-ssh-*/* | grep -v "\.lock$" | grep -v "\.slots$" | head -1)
  master=$(ssh -F "$TASKVANE_SSH_CONFIG" -o "ControlPath=$socket" -O check node1 2>&1 | sed -n "s/.*pid=\([0-9]*\).*/\1/p")
  [ -n "$master" ] || { echo "ssh_download: no master of the shared connection" >&2; exit 1; }
  tick=$(getconf CLK_TCK)
  ticks() { awk "{ print \$14 + \$15 }" "/proc/$master/stat"; }
  # One download: wall seconds and CPU seconds (its own, its children, the master).
  timed() { # SIDE COMMAND
    t0=$(ticks)
    a=$(date +%s.%N)
    /usr/bin/time -f "%U %S" -o cpu.tmp sh -c "$2" >/dev/null
    b=$(date +%s.%N)
    awk -v m="$(($(ticks) - t0))" -v hz="$tick" -v a="$a" -v b="$b" \
      "{ printf \"%.4f %.4f\\n\", b - a, \$1 + \$2 + m / hz }" cpu.tmp >>"down.$1"
    [ "$(wc -c <big)" -eq "$BYTES" ] || { echo "ssh_download: the download of $1 is short" >&2; exit 1; }
    rm -f big
  }
  sides="new bare"
  [ -z "$BEFORE" ] || sides="new before bare"
  i=0
  while [ $i -lt "$ROUNDS" ]; do
    order=$sides
    [ $((i % 2)) -eq 0 ] || order=$(echo "$sides" | awk "{ for (k = NF; k > 0; k--) printf \"%s \", \$k }")
    for side in $order; do
      case $side in
        new) timed new "\"$NEW/rcp\" -b node1:/temp/big big" ;;
        before) timed before "\"$BEFORE/rcp\" -b node1:/temp/big big" ;;
        bare) timed bare "ssh -F \"$TASKVANE_SSH_CONFIG\" -o ControlMaster=no -o ControlPath=$socket -T -e none node1 \"cat /temp/big\" >big" ;;
      esac
    done
    i=$((i + 1))
  done
'
echo "Download of $mb MB from node1 on loopback, one shared connection, median of $rounds:"
printf '%-22s %8s %8s\n' "" "wall s" "CPU s"
for side in new before bare; do
  [ -f "$scratch/work/down.$side" ] || continue
  case $side in
    new) what="rcp (adapters here)" ;;
    before) what="rcp (BEFORE)" ;;
    bare) what="ssh cat >f" ;;
  esac
  wall=$(awk '{ print $1 }' "$scratch/work/down.$side" | median)
  cpu=$(awk '{ print $2 }' "$scratch/work/down.$side" | median)
  printf '%-22s %8.3f %8.3f\n' "$what" "$wall" "$cpu"
done
