#!/bin/sh
# Times batches over a cluster of real SSH hosts (tests/cluster/cluster.sh) with the
# adapters' connection multiplexing on and off, and prints what one job and one
# command cost. Needs root.
#
#   bench/ssh_bench.sh [TASKVANE_BINARY]      (default: builds into build-bench)
#   JOBS=60 HOSTS=3 CALLS=20 bench/ssh_bench.sh
#
# A job's programs do nothing, so its cost is that of its commands: 2 in new mode
# (copy the program, run it), 5 in classic mode (copy the program, the input and the
# output, run it, fetch the output). Per job = wall time x hosts / jobs, since the
# hosts work side by side; per command = per job / commands per job.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "ssh_bench: needs root (it starts sshd hosts in namespaces)" >&2; exit 1; }
jobs=${JOBS:-60}
hosts=${HOSTS:-3}
calls=${CALLS:-20}
if [ $# -ge 1 ]; then
  taskvane=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
else
  cmake -S "$top" -B "$top/build-bench" -DTASKVANE_TESTS=OFF >/dev/null
  cmake --build "$top/build-bench" --target taskvane -j "$(nproc)" >/dev/null
  taskvane=$top/build-bench/taskvane
fi
cluster=$top/tests/cluster/cluster.sh

scratch=$(mktemp -d /tmp/tvb.XXXXXX)
cleanup() {
  if [ -f "$scratch/cluster/.cluster" ]; then "$cluster" stop "$scratch/cluster"; fi
  rm -rf -- "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
"$cluster" start "$scratch/cluster" "$hosts"

now() { date +%s.%N; }

# A fresh TMPDIR for every measurement, so that no connection is left over from the
# one before: each pays its own handshakes.
fresh_tmp() {
  d=$(mktemp -d "$scratch/t.XXXX")
  echo "$d"
}

# Runs one batch in the master's folder; prints its wall time in seconds.
time_batch() { # MODE_WORD MUX
  home=$(mktemp -d "$scratch/home.XXXX")
  printf '#!/bin/sh\n' >"$home/noop"
  chmod 755 "$home/noop"
  printf 'in\n' >"$home/in"
  i=1
  while [ $i -le "$jobs" ]; do
    : >"$home/out$i"
    echo "$1 noop in out$i"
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
  TMPDIR=$tmp TASKVANE_SSH_MUX=$2 "$cluster" master "$scratch/cluster" "$home" \
    "$taskvane" RUN >"$home/console" 2>&1 || st=$?
  t1=$(now)
  [ "$st" -eq 1 ] || { cat "$home/console" >&2; echo "ssh_bench: the batch failed" >&2; exit 1; }
  echo "$t0 $t1" | awk '{ printf "%.3f", $2 - $1 }'
}

# On one host: one command that opens the connection, then CALLS commands in a row;
# prints both wall times in seconds.
time_calls() { # MUX
  home=$(mktemp -d "$scratch/home.XXXX")
  tmp=$(fresh_tmp)
  t0=$(now)
  TMPDIR=$tmp TASKVANE_SSH_MUX=$1 "$cluster" master "$scratch/cluster" "$home" rsh node1 true
  t1=$(now)
  # shellcheck disable=SC2016
  TMPDIR=$tmp TASKVANE_SSH_MUX=$1 "$cluster" master "$scratch/cluster" "$home" sh -c '
    i=0; while [ $i -lt "$1" ]; do rsh node1 true || exit 1; i=$((i + 1)); done' calls "$calls"
  t2=$(now)
  echo "$t0 $t1 $t2" | awk '{ printf "%.4f %.4f", $2 - $1, $3 - $2 }'
}

echo "Batches of $jobs jobs on $hosts hosts (programs that do nothing):"
printf '%-8s %-12s %8s %12s %16s\n' mode multiplex wall_s per_job_ms per_command_ms
for mode in std file; do
  case $mode in std) name=new commands=2 ;; *) name=classic commands=5 ;; esac
  for mux in 1 0; do
    wall=$(time_batch $mode $mux)
    case $mux in 1) m=on ;; *) m=off ;; esac
    echo "$name $m $wall $jobs $hosts $commands" | awk '{
      per_job = $3 * 1000 * $5 / $4
      printf "%-8s %-12s %8.2f %12.1f %16.1f\n", $1, $2, $3, per_job, per_job / $6 }'
  done
done
echo
echo "'rsh node1 true' on one host: the first command, then $calls more in a row:"
printf '%-12s %14s %20s\n' multiplex first_ms per_later_command_ms
for mux in 1 0; do
  # shellcheck disable=SC2046
  set -- $(time_calls $mux)
  case $mux in 1) m=on ;; *) m=off ;; esac
  echo "$m $1 $2 $calls" | awk '{ printf "%-12s %14.1f %20.1f\n", $1, $2 * 1000, $3 * 1000 / $4 }'
done
