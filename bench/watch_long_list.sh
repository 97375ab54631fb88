#!/bin/sh
# Prints what RUN --watch-hosts costs on a long host list: node1 and node2, then
# BENCH_REFUSED names that are not allowed (default 200000). The watched run has
# its list replaced every second, by turns with a tail of other names not
# allowed, so that each change is read and its new names told; the other run,
# on the same list, is not watched. Both run BENCH_JOBS new-mode jobs (default
# 200) of BENCH_SLEEP seconds (default 0.1) on the simulated hosts of the tests,
# with --max-hosts BENCH_MAX_HOSTS (default 4096).
#
# Figures: the longest gap between two job ends in a row (from the run log),
# watched and not, and their difference, which is what a change of the list
# holds the completions up by; and the master's peak memory (VmHWM) in each.
#
#   bench/watch_long_list.sh [BUILD_DIR]
#
# Without BUILD_DIR it builds the binary into build-bench.
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
refused=${BENCH_REFUSED:-200000}
jobs=${BENCH_JOBS:-200}
sleep_for=${BENCH_SLEEP:-0.1}
max_hosts=${BENCH_MAX_HOSTS:-4096}

bench_binary "$@"

folder=$(mktemp -d /tmp/taskvane-watch-bench-XXXXXX)
writer=
cleanup() {
  [ -z "$writer" ] || kill "$writer" 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$folder"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

PATH="$top/tests/fakehosts:$PATH"
export PATH
TASKVANE_FIXTURE_SLEEP=$sleep_for
export TASKVANE_FIXTURE_SLEEP

# The two lists the watched run's list turns between.
awk -v n="$refused" 'BEGIN { print "node1"; print "node2"; for (k = 1; k <= n; k++) print "-bad" k }' \
  >"$folder/list.a"
awk -v n="$refused" 'BEGIN { print "node1"; print "node2"; for (k = 1; k <= n; k++) print "-worse" k }' \
  >"$folder/list.b"

# Runs one side in a fresh world; prints "GAP PEAK_KB", or fails.
# $1: watched | plain
run_side() {
  world="$folder/world-$1"
  rm -rf "$world"
  mkdir -p "$world/work" "$world/hosts/node1/temp" "$world/hosts/node2/temp"
  : >"$world/calls.log"
  TASKVANE_TEST_WORLD=$world
  export TASKVANE_TEST_WORLD
  cp "$top/tests/fixtures/slow" "$world/work/prog"
  k=1
  while [ "$k" -le "$jobs" ]; do
    echo "input of job $k" >"$world/work/in$k.txt"
    : >"$world/work/out$k.txt"
    echo "std prog in$k.txt out$k.txt" >>"$world/work/joblist.txt"
    k=$((k + 1))
  done
  cp "$folder/list.a" "$world/work/hostlist.txt"
  watch=
  [ "$1" = plain ] || watch=--watch-hosts
  (cd "$world/work" &&
    exec "$binary" RUN $watch --max-hosts "$max_hosts" --log run.tsv \
      >../console.txt 2>../errors.txt </dev/null) &
  master=$!
  if [ "$1" = watched ]; then
    (
      turn=b
      while :; do
        sleep 1
        cp "$folder/list.$turn" "$world/work/hostlist.new"
        mv "$world/work/hostlist.new" "$world/work/hostlist.txt"
        if [ "$turn" = a ]; then turn=b; else turn=a; fi
      done
    ) &
    writer=$!
  fi
  peak=0
  while kill -0 "$master" 2>/dev/null; do
    now_peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$master/status" 2>/dev/null || true)
    [ -z "$now_peak" ] || peak=$now_peak
    sleep 0.2
  done
  status=0
  wait "$master" || status=$?
  if [ -n "$writer" ]; then
    kill "$writer" 2>/dev/null || true
    wait "$writer" 2>/dev/null || true
    writer=
  fi
  [ "$status" -eq 1 ] || {
    echo "$bench: the $1 run ended with $status; its console:" >&2
    tail -n 5 "$world/console.txt" >&2
    return 1
  }
  changes=$(grep -c "is not allowed" "$world/console.txt" || true)
  # The job ends in order, then the longest step between two.
  gap=$(awk -F '\t' 'NR > 1 && $8 == "completed" { printf "%.3f\n", $4 + $5 }' "$world/work/run.tsv" |
    sort -n | awk 'NR > 1 && $1 - last > most { most = $1 - last } { last = $1 } END { printf "%.3f", most }')
  echo "$gap $peak $changes"
}

plain=$(run_side plain)
watched=$(run_side watched)
read -r plain_gap plain_peak _ <<EOF
$plain
EOF
read -r watched_gap watched_peak told <<EOF
$watched
EOF
echo "$jobs jobs of ${sleep_for} s on 2 places, node1 and node2 then $refused names not allowed, --max-hosts $max_hosts"
echo "longest gap between job ends: not watched ${plain_gap} s, watched ${watched_gap} s (list replaced every second; $told lines of names not allowed told)"
awk -v a="$watched_gap" -v b="$plain_gap" 'BEGIN { printf "completions held up by the watch: %.3f s at most\n", a - b }'
echo "master's peak memory: not watched ${plain_peak} kB, watched ${watched_peak} kB"
