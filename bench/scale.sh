#!/bin/sh
# Batches of any size on instant local hosts (doubles of rcp and rsh on PATH that
# end with 0 at once), so that what is timed is the master itself:
#   - BENCH_JOBS (100000) new-mode jobs at BENCH_PLACES (200) places against the
#     bare spawner (bench/spawner.c) of the same command lines, as many at once,
#     in interleaved rounds (BENCH_ROUNDS, 3), with the master's peak RSS;
#   - the cost per job at a tenth of BENCH_JOBS against that at BENCH_JOBS;
#   - set-up of BENCH_SETUP_JOBS (1000000) jobs: a run with no host, which ends
#     once the list is read and checked;
#   - a --resume of BENCH_RESUME_JOBS (20000) jobs killed half-way, against a
#     whole run, and that no completed job runs again;
#   - 4,096 places and 20,000 jobs under a soft limit of 1,024 open files.
#
#   bench/scale.sh [BUILD_DIR]
#
# Without BUILD_DIR it builds the binary into build-bench. Figures are medians.
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
jobs=${BENCH_JOBS:-100000}
places=${BENCH_PLACES:-200}
rounds=${BENCH_ROUNDS:-3}
setup_jobs=${BENCH_SETUP_JOBS:-1000000}
resume_jobs=${BENCH_RESUME_JOBS:-20000}

bench_binary ${1+"$1"}
folder=$(mktemp -d /tmp/taskvane-scale-bench-XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$folder"' EXIT
trap 'exit 1' INT TERM HUP
"${CC:-cc}" -O2 -pthread -o "$folder/spawner" "$top/bench/spawner.c"

instant_hosts "$folder"

# The world of N jobs at P places in $folder/N-P (make_instant_world), with the
# peer's lane files.
make_world() { # N P
  world="$folder/$1-$2"
  [ -d "$world" ] && return 0
  make_instant_world "$world" "$1" "$2"
  mkdir "$world/lanes"
  # The lines of a new-mode job, job k on place k modulo the places.
  awk -v n="$1" -v p="$2" -v lanes="$world/lanes" 'BEGIN {
    for (k = 1; k <= n; ++k) {
      lane = lanes "/" ((k - 1) % p + 1)
      print "rcp -b /Taskvane/prog node" ((k - 1) % p + 1) ":/temp" >lane
      print "rsh node" ((k - 1) % p + 1) " c:/temp/prog <in.txt >out" k >lane
    }
  }'
}

# Runs taskvane in the world with the words given; prints "SECONDS PEAK_KB"; the
# run must end with STATUS.
run_master() { # WORLD STATUS WORDS...
  w=$1
  want=$2
  shift 2
  status=0
  (cd "$w" && /usr/bin/time -f "%e %M" -o "$folder/time" "$binary" RUN --no-progress "$@" \
    >"$folder/console.txt" 2>"$folder/errors.txt" </dev/null) || status=$?
  [ "$status" -eq "$want" ] || {
    echo "scale: the run ended with $status, not $want; its console:" >&2
    tail -n 5 "$folder/console.txt" >&2
    exit 1
  }
  # GNU time puts a line before its figures for a status other than 0.
  tail -n 1 "$folder/time"
}

run_peer() { # WORLD
  started=$(now)
  # shellcheck disable=SC2046 # one argument per lane file
  (cd "$1" && "$folder/spawner" $(ls -d "$1"/lanes/*)) || {
    echo "scale: a line of the peer failed" >&2
    exit 1
  }
  awk -v a="$started" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }'
}

limits="--max-jobs $jobs --max-hosts $places"
small=$((jobs / 10))
make_world "$jobs" "$places"
make_world "$small" "$places"
: >"$folder/master.times"
: >"$folder/master.rss"
: >"$folder/peer.times"
: >"$folder/small.times"
master_round() {
  # shellcheck disable=SC2086 # the options split at blanks
  run_master "$folder/$jobs-$places" 1 $limits >"$folder/one"
  cut -d' ' -f1 "$folder/one" >>"$folder/master.times"
  cut -d' ' -f2 "$folder/one" >>"$folder/master.rss"
}
peer_round() {
  run_peer "$folder/$jobs-$places" >>"$folder/peer.times"
}
small_round() {
  # shellcheck disable=SC2086
  run_master "$folder/$small-$places" 1 $limits | cut -d' ' -f1 >>"$folder/small.times"
}
interleaved_rounds "$rounds" master_round peer_round small_round
master=$(median <"$folder/master.times")
peer=$(median <"$folder/peer.times")
rss=$(sort -n "$folder/master.rss" | tail -n 1)
small_time=$(median <"$folder/small.times")

make_world "$setup_jobs" 1
: >"$folder/$setup_jobs-1/hostlist.txt"
setup=$(run_master "$folder/$setup_jobs-1" 255 --max-jobs "$setup_jobs" | cut -d' ' -f1)

# Resume: a run killed once half its jobs are in the log, then resumed.
make_world "$resume_jobs" "$places"
rw="$folder/$resume_jobs-$places"
whole=$(run_master "$rw" 1 --max-jobs "$resume_jobs" --max-hosts "$places" --log run.tsv |
  cut -d' ' -f1)
rm -f "$rw/run.tsv"
(cd "$rw" && exec "$binary" RUN --no-progress --max-jobs "$resume_jobs" --max-hosts "$places" \
  --log run.tsv >/dev/null 2>&1 </dev/null) &
killed=$!
half=$((resume_jobs / 2))
until [ "$(grep -c completed "$rw/run.tsv" 2>/dev/null || true)" -ge "$half" ] 2>/dev/null; do
  sleep 0.05
done
kill -9 "$killed"
wait "$killed" 2>/dev/null || true
done_before=$(grep -c completed "$rw/run.tsv")
resumed=$(run_master "$rw" 1 --max-jobs "$resume_jobs" --max-hosts "$places" --resume run.tsv |
  cut -d' ' -f1)
rerun=$(grep -c "^Running (" "$folder/console.txt" || true)
earlier=$(grep -c "completed in an earlier run" "$folder/console.txt" || true)

# 4,096 places under a soft limit of 1,024 open files.
make_world 20000 4096
# shellcheck disable=SC3045 # dash and bash both take -S and -n
wide=$( (ulimit -S -n 1024 && run_master "$folder/20000-4096" 1 --max-jobs 20000 --max-hosts 4096) |
  cut -d' ' -f1)

echo "Instant local hosts, $(nproc) cores; medians of $rounds rounds"
awk -v m="$master" -v p="$peer" -v s="$small_time" -v n="$jobs" -v k="$small" -v rss="$rss" \
  -v pl="$places" 'BEGIN {
  printf "%d jobs at %d places: taskvane %.2f s, bare spawner %.2f s, ratio %.2f (goal 1.3)\n",
    n, pl, m, p, m / p
  printf "peak RSS %.0f MB (goal 150)\n", rss / 1024
  printf "cost per job at %d against %d jobs: %.2f (goal 1.25)\n", n, k, (m / n) / (s / k)
}'
echo "set-up of $setup_jobs jobs: $setup s (goal 10)"
awk -v r="$resumed" -v w="$whole" -v n="$resume_jobs" -v d="$done_before" -v e="$earlier" \
  -v a="$rerun" 'BEGIN {
  printf "--resume of %d jobs killed after %d: %.2f s against a whole run of %.2f s, ratio %.2f (goal 0.75)\n",
    n, d, r, w, r / w
  printf "  completed earlier %d, run again %d of them\n", e, (a + e > n ? a + e - n : 0)
}'
echo "20000 jobs at 4096 places under ulimit -n 1024: $wide s"
