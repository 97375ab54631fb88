#!/bin/sh
# Prints how long a RUN takes to end after SIGTERM while its set-up is still
# reading a long job list (BENCH_LINES lines, default 1000000, each a job whose
# files are missing), against how long that whole set-up takes when nobody stops
# it.
#
#   bench/stop_in_setup.sh [BUILD_DIR]
#
# Without BUILD_DIR it builds the binary into build-bench. Nothing runs on a
# host: the simulated rcp and rsh of the tests only need to be on PATH.
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
lines=${BENCH_LINES:-1000000}

bench_binary "$@"

work=$(mktemp -d /tmp/taskvane-bench-XXXXXX)
master=
cleanup() {
  [ -z "$master" ] || kill -KILL "$master" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
cd "$work"
awk -v n="$lines" 'BEGIN { for (k = 0; k < n; k++) printf "std p in out%d\n", k }' >joblist.txt
echo node1 >hostlist.txt
PATH="$top/tests/fakehosts:$PATH"
export PATH

since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }

start=$(now)
"$binary" RUN >console.txt 2>&1 || true
whole=$(since "$start")

"$binary" RUN >console.txt 2>&1 &
master=$!
wait_until 60 test -s status.txt || { echo "stop_in_setup: the set-up never began" >&2; exit 1; }
short_pause 0.2
kill -TERM "$master"
stopped=$(now)
status=0
wait "$master" || status=$?
master=
after_stop=$(since "$stopped")

echo "set-up of $lines lines, not stopped:  $whole s"
echo "end after SIGTERM during set-up: $after_stop s (exit $status)"
