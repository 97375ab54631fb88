#!/bin/sh
# Times a RUN of new-mode jobs at 10 places on instant local hosts (doubles of
# rcp and rsh on PATH that end with 0 at once) against a bare spawner of the very
# command lines that run issues, 10 at once: what is timed is the master's
# dispatch, the starting of commands above all.
#
#   bench/local_dispatch.sh [BUILD_DIR [SECOND_BINARY]]
#
# The peer is a small C program built here: one thread per place, each running
# its place's jobs in turn, every line through posix_spawn of "/bin/sh -c LINE"
# and waitpid, as the master starts its commands, and nothing else (no tables,
# logs or console). That is fair to the peer, not to the master: the master's
# figure is the whole RUN, set-up, status file and summary included, so the
# peer is the floor its dispatch could reach. Both run in the same fresh world
# each round, with the same PATH, in interleaved rounds whose order turns, so a
# busy machine weighs on both alike; figures are medians.
# BENCH_ROUNDS (7), BENCH_JOBS (250) and BENCH_PLACES (10) shape the batch;
# BENCH_HOSTS=fake takes the doubles of tests/fakehosts instead, which copy the
# program and run it (the fixture upcase) on simulated hosts. SECOND_BINARY, when
# given, is another taskvane timed in the same rounds (an earlier build, say).
#
# Without BUILD_DIR it builds the binary into build-bench.
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
jobs=${BENCH_JOBS:-250}
places=${BENCH_PLACES:-10}
rounds=${BENCH_ROUNDS:-7}

bench_binary ${1+"$1"}
other=
if [ $# -ge 2 ]; then
  other=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
  [ -x "$other" ] || { echo "local_dispatch: $2 is not a program" >&2; exit 1; }
fi

folder=$(mktemp -d /tmp/taskvane-dispatch-bench-XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$folder"' EXIT
trap 'exit 1' INT TERM HUP

# The peer: lanes of command lines, one file per place, one line per command.
"${CC:-cc}" -O2 -pthread -o "$folder/spawner" "$top/bench/spawner.c"

# The world the doubles act on (see tests/fakehosts/README.md): work/ is the
# master's folder, hosts/H/temp/ each host's "/temp". Made once, copied per run.
template="$folder/template"
mkdir -p "$template/work" "$folder/lanes"
: >"$template/work/joblist.txt"
: >"$template/work/hostlist.txt"
p=1
while [ "$p" -le "$places" ]; do
  mkdir -p "$template/hosts/node$p/temp"
  echo "node$p" >>"$template/work/hostlist.txt"
  : >"$folder/lanes/$p"
  p=$((p + 1))
done
k=1
while [ "$k" -le "$jobs" ]; do
  cp "$top/tests/fixtures/upcase" "$template/work/prog$k"
  echo "input of job $k" >"$template/work/in$k.txt"
  : >"$template/work/out$k.txt"
  echo "std prog$k in$k.txt out$k.txt" >>"$template/work/joblist.txt"
  # The lines of src/remote/command_lines.cpp for a new-mode job: the test copy,
  # then the program run. The peer gives job k place k modulo the places, as the
  # master's first pass does; with jobs that all take the same short time the
  # master's later choices come out much the same.
  p=$(((k - 1) % places + 1))
  {
    echo "rcp -b /Taskvane/prog$k node$p:/temp"
    echo "rsh node$p c:/temp/prog$k <in$k.txt >out$k.txt"
  } >>"$folder/lanes/$p"
  k=$((k + 1))
done

hosts=${BENCH_HOSTS:-instant}
case $hosts in
  instant)
    shown_hosts="instant local hosts"
    instant_hosts "$folder"
    ;;
  fake)
    shown_hosts="simulated hosts (tests/fakehosts)"
    PATH="$top/tests/fakehosts:$PATH"
    export PATH
    ;;
  *) echo "local_dispatch: BENCH_HOSTS is instant or fake" >&2; exit 2 ;;
esac


# Runs one side in a fresh world; prints its wall time, or fails.
# $1: master | peer; $2: the taskvane binary for a master.
run_side() {
  world="$folder/world"
  rm -rf "$world"
  cp -R "$template" "$world"
  : >"$world/calls.log"
  TASKVANE_TEST_WORLD=$world
  export TASKVANE_TEST_WORLD
  started=$(now)
  if [ "$1" = master ]; then
    # 1 is a RUN that completed every job.
    status=0
    (cd "$world/work" && "$2" RUN >../console.txt 2>../errors.txt </dev/null) || status=$?
    [ "$status" -eq 1 ] || {
      echo "local_dispatch: the run ended with $status; its console:" >&2
      tail -n 5 "$world/console.txt" >&2
      return 1
    }
  else
    lanes=
    p=1
    while [ "$p" -le "$places" ]; do
      lanes="$lanes $folder/lanes/$p"
      p=$((p + 1))
    done
    # shellcheck disable=SC2086 # one argument per lane file
    (cd "$world/work" && "$folder/spawner" $lanes) || {
      echo "local_dispatch: a line of the peer failed" >&2
      return 1
    }
  fi
  ended=$(now)
  if [ "$hosts" = fake ]; then
    made=$(grep -l "^upcase: done$" "$world"/work/out*.txt | wc -l)
    [ "$made" -eq "$jobs" ] || { echo "local_dispatch: $made of $jobs outputs made" >&2; return 1; }
  fi
  awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.3f\n", b - a }'
}


: >"$folder/master.times"
: >"$folder/peer.times"
: >"$folder/other.times"
master_round() { run_side master "$binary" >>"$folder/master.times"; }
peer_round() { run_side peer >>"$folder/peer.times"; }
other_round() { [ -z "$other" ] || run_side master "$other" >>"$folder/other.times"; }
interleaved_rounds "$rounds" master_round peer_round other_round

master=$(median <"$folder/master.times")
peer=$(median <"$folder/peer.times")
echo "$jobs new-mode jobs at $places places on $shown_hosts, median of $rounds rounds"
awk -v m="$master" -v p="$peer" 'BEGIN {
  printf "taskvane RUN      %7.3f s\n", m
  printf "bare spawner      %7.3f s\n", p
  printf "ratio             %7.2f (goal 1.25)\n", m / p
}'
if [ -n "$other" ]; then
  before=$(median <"$folder/other.times")
  awk -v o="$before" -v p="$peer" -v m="$master" 'BEGIN {
    printf "second taskvane   %7.3f s, against the spawner %.2f, first against it %.2f\n", o, o / p, m / o
  }'
fi
