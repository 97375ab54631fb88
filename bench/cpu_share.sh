#!/bin/sh
# Prints the master's own CPU time (user + sys of all its threads, its children
# not counted) as a share of the wall time of one RUN, for a batch of jobs that
# each take a while on simulated hosts (tests/fakehosts, tests/fixtures/slow).
# A master that polls its tables without pause would show about 100%.
#
#   bench/cpu_share.sh [BUILD_DIR]
#
# Without BUILD_DIR it builds the binary into build-bench. BENCH_JOBS (12),
# BENCH_HOSTS (4) and BENCH_SECONDS (1.5, each job's run time) shape the batch.
# Linux only: it reads the master's times from /proc while the master is a zombie.
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
jobs=${BENCH_JOBS:-12}
hosts=${BENCH_HOSTS:-4}
seconds=${BENCH_SECONDS:-1.5}

bench_binary "$@"

# The world the simulated rcp and rsh act on: work/ is the master's folder
# ("/Taskvane/"), hosts/H/temp/ each host's "/temp".
world=$(mktemp -d /tmp/taskvane-bench-XXXXXX)
keeper=
master=
cleanup() {
  [ -z "$master" ] || kill "$master" 2>/dev/null || true
  [ -z "$keeper" ] || kill "$keeper" 2>/dev/null || true
  rm -rf "$world"
}
trap cleanup EXIT INT TERM
mkdir -p "$world/work"
: >"$world/calls.log"
: >"$world/work/joblist.txt"
: >"$world/work/hostlist.txt"
h=1
while [ "$h" -le "$hosts" ]; do
  mkdir -p "$world/hosts/node$h/temp"
  echo "node$h" >>"$world/work/hostlist.txt"
  h=$((h + 1))
done
k=1
while [ "$k" -le "$jobs" ]; do
  cp "$top/tests/fixtures/slow" "$world/work/slow$k"
  echo "input of job $k" >"$world/work/in$k.txt"
  : >"$world/work/out$k.txt"
  echo "std slow$k in$k.txt out$k.txt" >>"$world/work/joblist.txt"
  k=$((k + 1))
done

TASKVANE_TEST_WORLD=$world
TASKVANE_FIXTURE_SLEEP=$seconds
PATH="$top/tests/fakehosts:$PATH"
export TASKVANE_TEST_WORLD TASKVANE_FIXTURE_SLEEP PATH

# The master's parent is a shell that then becomes "sleep" and never reaps it, so
# the master stays a zombie whose /proc entry still holds its final times.
started=$(now)
sh -c 'cd "$1" || exit 1
       "$2" RUN >../console.txt 2>../errors.txt </dev/null &
       echo $! >../master.pid
       echo $$ >../keeper.pid
       exec sleep 3600' sh "$world/work" "$binary" &
wait_until 10 test -s "$world/keeper.pid" || { echo "cpu_share: the master did not start" >&2; exit 1; }
keeper=$(cat "$world/keeper.pid")
master=$(cat "$world/master.pid")

# Fields after the command name: 1 state, 12 utime, 13 stime, 14 cutime, 15 cstime.
stat_fields() { sed 's/^.*) //' "/proc/$master/stat"; }
master_ended() { [ "$(stat_fields | cut -d' ' -f1)" = Z ]; }
# A run that never ends (no valid host, a hung job) is given up after a bound.
limit=$(awk -v j="$jobs" -v s="$seconds" 'BEGIN { printf "%d", 60 + j * s }')
wait_until "$limit" master_ended || { echo "cpu_share: the run did not end within $limit s" >&2; exit 1; }
ended=$(now)
# shellcheck disable=SC2046 # one positional parameter per field
set -- $(stat_fields)
ticks=$(getconf CLK_TCK)
user=${12} sys=${13} child_user=${14} child_sys=${15}
kill "$keeper" 2>/dev/null || true
keeper=
master=

completed=$(grep -c "^Job with outfile .* completed at " "$world/console.txt" || true)
awk -v jobs="$jobs" -v hosts="$hosts" -v seconds="$seconds" -v done_="$completed" \
    -v t0="$started" -v t1="$ended" -v hz="$ticks" \
    -v u="$user" -v s="$sys" -v cu="$child_user" -v cs="$child_sys" 'BEGIN {
  wall = t1 - t0
  cpu = (u + s) / hz
  printf "jobs %d (%s s each) on %d hosts, %d completed\n", jobs, seconds, hosts, done_
  printf "wall time          %8.2f s\n", wall
  printf "master CPU time    %8.2f s (user %.2f, sys %.2f)\n", cpu, u / hz, s / hz
  printf "children CPU time  %8.2f s (not counted)\n", (cu + cs) / hz
  printf "master CPU share   %8.1f %%\n", 100 * cpu / wall
}'
[ "$completed" -eq "$jobs" ] || { echo "cpu_share: not every job completed" >&2; exit 1; }
