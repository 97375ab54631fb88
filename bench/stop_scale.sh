#!/bin/sh
# How soon a SIGTERM ends a RUN of BENCH_JOBS (1000000) new-mode jobs at
# BENCH_PLACES (200) places on instant local hosts (doubles of rcp and rsh that
# end with 0 at once), sent once BENCH_STARTED (10000) jobs have started: with
# --log against without, in interleaved rounds (BENCH_ROUNDS, 3), medians. Every
# stop must end the run with 143, and the log must hold a line for every job.
#
#   bench/stop_scale.sh [BUILD_DIR]
#
# Without BUILD_DIR it builds the binary into build-bench. Making the world (a
# million empty outputs) takes a minute or so before the first round.
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
jobs=${BENCH_JOBS:-1000000}
places=${BENCH_PLACES:-200}
started=${BENCH_STARTED:-10000}
rounds=${BENCH_ROUNDS:-3}

bench_binary ${1+"$1"}
folder=$(mktemp -d /tmp/taskvane-stop-bench-XXXXXX)
master=
cleanup() {
  [ -z "$master" ] || kill -KILL "$master" 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$folder"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

instant_hosts "$folder"
world="$folder/world"
make_instant_world "$world" "$jobs" "$places"

fail() {
  echo "$bench: $*" >&2
  exit 1
}

started_enough() {
  [ "$(grep -c '^Running (' "$folder/console.txt" 2>/dev/null || true)" -ge "$started" ] ||
    { kill -0 "$master" 2>/dev/null || fail "the run ended before it was stopped"; false; }
}

# Starts a run with the words given, stops it once enough jobs have started, and
# appends the seconds from the signal to its end to $folder/NAME.times.
stop_round() { # NAME WORDS...
  name=$1
  shift
  rm -f "$world/run.tsv"
  (cd "$world" && exec "$binary" RUN --no-progress --max-jobs "$jobs" --max-hosts "$places" "$@" \
    >"$folder/console.txt" 2>"$folder/errors.txt" </dev/null) &
  master=$!
  wait_until 600 started_enough || fail "fewer than $started jobs started in 10 minutes"
  kill -TERM "$master"
  signalled=$(now)
  status=0
  wait "$master" || status=$?
  ended=$(now)
  master=
  [ "$status" -eq 143 ] || fail "a stopped run ($name) ended with $status, not 143"
  awk -v a="$signalled" -v b="$ended" 'BEGIN { printf "%.3f\n", b - a }' >>"$folder/$name.times"
  if [ -f "$world/run.tsv" ]; then
    lines=$(wc -l <"$world/run.tsv")
    [ "$lines" -eq $((jobs + 1)) ] || fail "the stopped run's log has $lines lines, not $((jobs + 1))"
  fi
}
plain_round() { stop_round plain; }
logged_round() { stop_round logged --log run.tsv; }

: >"$folder/plain.times"
: >"$folder/logged.times"
interleaved_rounds "$rounds" logged_round plain_round
plain=$(median <"$folder/plain.times")
logged=$(median <"$folder/logged.times")

echo "SIGTERM after $started of $jobs jobs at $places places, $(nproc) cores; medians of $rounds rounds"
awk -v l="$logged" -v p="$plain" 'BEGIN {
  printf "end after the signal: with --log %.2f s (goal 5), without %.2f s, ratio %.2f (goal 1.5)\n",
    l, p, l / p
}'
echo "rounds with --log: $(tr '\n' ' ' <"$folder/logged.times")"
echo "rounds without:    $(tr '\n' ' ' <"$folder/plain.times")"
