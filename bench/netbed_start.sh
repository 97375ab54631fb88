#!/bin/sh
# Times the start of a run of many places on few host names, on the network bed
# (tests/netbed/netbed.sh): JOBS jobs that each sleep JOB_SECONDS, on JOBS places
# spread over HOSTS names, so that all run at once. Cold: no shared connection is
# open when the run starts, and the first commands for a name open it. Warm: each
# name's connection was opened just before. Prints both, each beyond the jobs' own
# time, and cold's excess over warm: what opening the connections costs the run
# (goal: 0.3 s at most), with the ratio. PEER_ADAPTERS: the folder of other rcp and
# rsh (say, a build of an earlier commit), run cold as a third side. Needs root.
#
#   bench/netbed_start.sh [TASKVANE_BINARY]
#   JOBS=250 HOSTS=12 JOB_SECONDS=2 ROUNDS=3 NETBED_DELAY=20+5 PEER_ADAPTERS=DIR bench/netbed_start.sh
#
# Rounds take turns between the sides (in turned-round order every other round).
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
needs_root "a bed of hosts"
jobs=${JOBS:-250}
hosts=${HOSTS:-12}
job_seconds=${JOB_SECONDS:-2}
rounds=${ROUNDS:-3}
bench_taskvane "$@"
adapters=$(cd "${ADAPTERS:-$(dirname "$taskvane")/libexec/taskvane}" && pwd)
peer=""
[ -z "${PEER_ADAPTERS:-}" ] || peer=$(cd "$PEER_ADAPTERS" && pwd)

start_bed tvs "$hosts"

work=$scratch/work
mkdir "$work"
printf '#!/bin/sh\nsleep %s\nexec cat\n' "$job_seconds" >"$work/sleep.sh"
chmod 755 "$work/sleep.sh"
j=1
while [ $j -le "$jobs" ]; do
  echo "job $j" >"$work/in$j.txt"
  : >"$work/out$j.txt"
  echo "std sleep.sh in$j.txt out$j.txt"
  echo "node$(((j - 1) % hosts + 1))" >>"$work/hostlist.txt"
  j=$((j + 1))
done >"$work/joblist.txt"

# One run on the master with a fresh folder for the control sockets; warm opens
# every name's connection first. Prints the run's seconds.
run() { # cold|warm|peer N
  tmp=$scratch/tmp.$1.$2
  mkdir "$tmp"
  side_adapters=$adapters
  [ "$1" != peer ] || side_adapters=$peer
  # shellcheck disable=SC2016 # for the master's shell
  TMPDIR=$tmp "$netbed" master "$scratch/bed" "$work" env PATH="$side_adapters:$PATH" sh -c '
    if [ "$1" = warm ]; then
      k=1
      while [ $k -le "$2" ]; do rsh node$k true & k=$((k + 1)); done
      wait
    fi
    a=$(date +%s.%N)
    "$3" RUN >/dev/null 2>&1 || [ $? -eq 1 ] || { echo "netbed_start: the run failed" >&2; exit 1; }
    b=$(date +%s.%N)
    awk -v a="$a" -v b="$b" "BEGIN { printf \"%.3f\\n\", b - a }"' bench "$1" "$hosts" "$taskvane"
  # The connections close 10 s after their last command: none is left for the next.
  sleep 11
}

r=1
while [ $r -le "$rounds" ]; do
  sides="cold warm${peer:+ peer}"
  [ $((r % 2)) -eq 1 ] || sides="${peer:+peer }warm cold"
  for side in $sides; do run "$side" "$r" >>"$scratch/$side"; done
  r=$((r + 1))
done
cold=$(median <"$scratch/cold")
warm=$(median <"$scratch/warm")
echo "$jobs places on $hosts names, jobs of $job_seconds s, links of ${NETBED_DELAY:-20+5} ms each way (median of $rounds):"
awk -v c="$cold" -v w="$warm" -v s="$job_seconds" 'BEGIN {
  printf "  cold (connections opened by the run)  %.2f s, %.2f s beyond the jobs\n", c, c - s
  printf "  warm (connections open before)        %.2f s, %.2f s beyond the jobs\n", w, w - s
  printf "  opening the connections costs         %.2f s (goal: 0.3 s at most), cold/warm %.2f\n", c - w, c / w
}'
if [ -n "$peer" ]; then
  awk -v p="$(median <"$scratch/peer")" -v c="$cold" -v w="$warm" -v s="$job_seconds" 'BEGIN {
  printf "  cold with PEER_ADAPTERS               %.2f s, %.2f s beyond the jobs; they cost %.2f s, cold/peer %.2f\n", p, p - s, p - w, c / p
}'
fi
