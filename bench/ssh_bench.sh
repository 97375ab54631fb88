#!/bin/sh
# Times the SSH adapters over a cluster of real SSH hosts (tests/cluster/cluster.sh),
# side by side in one run, and prints ratios:
#   - one command over an open shared connection: "rsh node1 true" against a bare
#     ssh over the very same connection (goal: 1.1 at most), and the shell adapters
#     this project had before (kept in bench/old_adapters) against theirs;
#   - a batch of JOBS jobs on HOSTS hosts in each mode, run by taskvane with the
#     adapters built here against the same batch with the shell adapters (goal:
#     0.75 at most).
# Needs root.
#
#   bench/ssh_bench.sh [TASKVANE_BINARY]     (default: builds into build-bench; the
#                                            adapters are taken from libexec/taskvane
#                                            beside the binary, or from ADAPTERS)
#   JOBS=60 HOSTS=3 CALLS=30 ROUNDS=9 BATCH_ROUNDS=5 TASKVANE_SSH_MUX=1 bench/ssh_bench.sh
#
# Every figure is a median, and the sides take turns (single commands one by one,
# batches round by round, in turned-round order every other time), so that a busy
# moment of the machine falls on all of them. A job's programs do
# nothing: its cost is that of its commands, 2 in new mode (copy the program, run
# it), 5 in classic mode (copy the program, the input and the output, run it, fetch
# the output).
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
needs_root "sshd hosts"
jobs=${JOBS:-60}
hosts=${HOSTS:-3}
calls=${CALLS:-30}
rounds=${ROUNDS:-9}
batch_rounds=${BATCH_ROUNDS:-5}
mux=${TASKVANE_SSH_MUX:-1}
bench_taskvane "$@"
new=$(cd "${ADAPTERS:-$(dirname "$taskvane")/libexec/taskvane}" && pwd)
old=$top/bench/old_adapters
# shellcheck disable=SC2015 # the right side runs exactly when either test fails
[ -x "$new/rcp" ] && [ -x "$new/rsh" ] || { echo "ssh_bench: no rcp and rsh in $new" >&2; exit 1; }
cluster=$top/tests/cluster/cluster.sh

scratch=$(mktemp -d /tmp/tvb.XXXXXX)
cleanup() {
  if [ -f "$scratch/cluster/.cluster" ]; then "$cluster" stop "$scratch/cluster"; fi
  rm -rf -- "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
"$cluster" start "$scratch/cluster" "$hosts"

# A fresh TMPDIR for every batch, so that no connection is left over from the one
# before: each pays its own handshakes.
fresh_tmp() {
  mktemp -d "$scratch/t.XXXX"
}

# Runs one batch in a fresh master folder with the adapters of ADAPTERS_DIR first on
# PATH; prints its wall time in seconds.
time_batch() { # ADAPTERS_DIR MODE_WORD
  home=$(mktemp -d "$scratch/home.XXXX")
  printf '#!/bin/sh\n' >"$home/noop"
  chmod 755 "$home/noop"
  printf 'in\n' >"$home/in"
  i=1
  while [ $i -le "$jobs" ]; do
    : >"$home/out$i"
    echo "$2 noop in out$i"
    i=$((i + 1))
  done >"$home/joblist.txt"
  k=1
  while [ $k -le "$hosts" ]; do
    echo "node$k"
    k=$((k + 1))
  done >"$home/hostlist.txt"
  tmp=$(fresh_tmp)
  t0=$(now)
  st=0
  TMPDIR=$tmp TASKVANE_SSH_MUX=$mux "$cluster" master "$scratch/cluster" "$home" \
    env PATH="$1:$PATH" "$taskvane" RUN >"$home/console" 2>&1 || st=$?
  t1=$(now)
  [ "$st" -eq 1 ] || { cat "$home/console" >&2; echo "ssh_bench: the batch failed" >&2; exit 1; }
  echo "$t0 $t1" | awk '{ printf "%.3f\n", $2 - $1 }'
}

# On node1, over connections opened first: CALLS x ROUNDS commands of each kind,
# one of each kind in turn (their order turning every time), each timed on its own;
# prints one line per command: its kind (1 new rsh, 2 bare ssh over new rsh's
# connection, 3 old rsh, 4 new rcp -b, 5 old rcp -b) and its milliseconds.
time_commands() {
  home=$(mktemp -d "$scratch/home.XXXX")
  printf 'x\n' >"$home/small"
  tmp=$(fresh_tmp)
  # shellcheck disable=SC2016
  TMPDIR=$tmp TASKVANE_SSH_MUX=$mux "$cluster" master "$scratch/cluster" "$home" sh -c '
    n=$1 new=$2 old=$3
    "$new/rsh" node1 true && "$old/rsh" node1 true || exit 1
    # The new adapters name their socket after the host name, the old ones use %C.
    sock=$(find "$TMPDIR/taskvane-ssh-0" -type s -name "????????????????" 2>/dev/null)
    if [ -n "$sock" ]; then bare="-o ControlPath=$sock"; else bare=""; fi
    one() { # KIND
      case $1 in
        1) "$new/rsh" node1 true ;;
        # shellcheck disable=SC2086
        2) ssh -F "$TASKVANE_SSH_CONFIG" $bare node1 true ;;
        3) "$old/rsh" node1 true ;;
        4) "$new/rcp" -b small node1:/temp/small ;;
        5) "$old/rcp" -b small node1:/temp/small ;;
      esac
    }
    i=0
    while [ $i -lt "$n" ]; do
      for k in 1 2 3 4 5; do
        kind=$(((k + i) % 5 + 1))
        t0=$(date +%s%N)
        one $kind || exit 1
        t1=$(date +%s%N)
        echo "$kind $((t1 - t0))"
      done
      i=$((i + 1))
    done' commands "$((calls * rounds))" "$new" "$old" | awk '{ printf "%d %.3f\n", $1, $2 / 1e6 }'
}

case $mux in 0 | no | off) sharing=off ;; *) sharing=on ;; esac
echo "One command on node1, connection sharing $sharing: ms per command, median of $((calls * rounds))"
time_commands >"$scratch/commands"
col() { awk -v k="$1" '$1 == k { print $2 }' "$scratch/commands" | median; }
rsh_new=$(col 1) ssh_bare=$(col 2) rsh_old=$(col 3) rcp_new=$(col 4) rcp_old=$(col 5)
printf '%-34s %8s %8s %8s\n' "" new old new/old
printf '%-34s %8.2f %8.2f %8.2f\n' "rsh node1 true" "$rsh_new" "$rsh_old" \
  "$(echo "$rsh_new $rsh_old" | awk '{ print $1 / $2 }')"
printf '%-34s %8.2f %8.2f %8.2f\n' "rcp -b (2 bytes) to node1:/temp" "$rcp_new" "$rcp_old" \
  "$(echo "$rcp_new $rcp_old" | awk '{ print $1 / $2 }')"
case $sharing in
  on) bare_what="bare ssh node1 true, same socket" against="on the same connection" ;;
  *) bare_what="bare ssh node1 true" against="(a connection each)" ;;
esac
printf '%-34s %8.2f\n' "$bare_what" "$ssh_bare"
printf 'rsh against bare ssh %s: %.2fx (goal <= 1.1x)\n' "$against" \
  "$(echo "$rsh_new $ssh_bare" | awk '{ print $1 / $2 }')"

echo
echo "Batches of $jobs jobs on $hosts hosts, connection sharing $sharing: wall seconds, median of $batch_rounds"
printf '%-8s %10s %10s %10s\n' mode new old new/old
for mode in std file; do
  case $mode in std) name=new ;; *) name=classic ;; esac
  : >"$scratch/new_$mode"
  : >"$scratch/old_$mode"
  r=0
  while [ $r -lt "$batch_rounds" ]; do
    if [ $((r % 2)) -eq 0 ]; then
      time_batch "$new" $mode >>"$scratch/new_$mode"
      time_batch "$old" $mode >>"$scratch/old_$mode"
    else
      time_batch "$old" $mode >>"$scratch/old_$mode"
      time_batch "$new" $mode >>"$scratch/new_$mode"
    fi
    r=$((r + 1))
  done
  n=$(median <"$scratch/new_$mode")
  o=$(median <"$scratch/old_$mode")
  echo "$name $n $o" | awk '{ printf "%-8s %10.2f %10.2f %9.2fx\n", $1, $2, $3, $2 / $3 }'
done
echo "(goal for new/old: <= 0.75x)"
