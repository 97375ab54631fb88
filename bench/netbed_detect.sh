#!/bin/sh
# Times how long a silent host takes to be noticed, on the network bed
# (tests/netbed/netbed.sh): a job runs on a host, the host is frozen or cut off,
# and the time from then to the console's "host ... was lost" line is taken. The
# adapters built here (silence time TASKVANE_SSH_SILENCE, default 15 s) against
# the shell adapters this project had before (bench/old_adapters: keep-alives of
# 10 s x 3), side by side in one run; prints each median with its peer, the
# ratio, and the goal (15 s at most). Needs root.
#
#   bench/netbed_detect.sh [TASKVANE_BINARY]   (default: builds into build-bench; the
#                                               adapters from libexec/taskvane beside it)
#   ROUNDS=3 NETBED_DELAY=20+5 bench/netbed_detect.sh
#
# Rounds take turns between the sides (in turned-round order every other round), each
# on a host of its own, so that a busy moment of the machine falls on both.
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
needs_root "a bed of hosts"
rounds=${ROUNDS:-3}
bench_taskvane "$@"
new=$(cd "${ADAPTERS:-$(dirname "$taskvane")/libexec/taskvane}" && pwd)
old=$top/bench/old_adapters

# A host per measurement, and one spare that takes the moved job.
hosts=$((4 * rounds + 1))
start_bed tvd "$hosts"
spare=node$hosts

# True once the run declared HOST lost; ends the script when the run ended without.
declared_lost() { # HOST
  grep -q "host $1 was lost" "$w/console" && return 0
  kill -0 "$run" 2>/dev/null && return 1
  cat "$w/console" >&2
  echo "netbed_detect: the run ended and $1 was not declared lost" >&2
  exit 1
}

# One measurement: prints the seconds from the fault to the lost-host line.
measure() { # SIDE KIND HOST
  adapters=$new
  [ "$1" = new ] || adapters=$old
  w=$scratch/w.$3
  mkdir "$w" "$w/tmp"
  # shellcheck disable=SC2016 # for the host's shell
  printf '#!/bin/sh\n: >/temp/started\n[ "$(hostname)" = %s ] && exec sleep 600\ncat\n' "$3" >"$w/hang.sh"
  chmod 755 "$w/hang.sh"
  echo input >"$w/in.txt"
  : >"$w/out.txt"
  echo "std hang.sh in.txt out.txt" >"$w/joblist.txt"
  printf '%s\n%s\n' "$3" "$spare" >"$w/hostlist.txt"
  rm -f "$scratch/bed/$3/temp/started"
  TMPDIR=$w/tmp "$netbed" master "$scratch/bed" "$w" env PATH="$adapters:$PATH" \
    timeout 200 "$taskvane" RUN >"$w/console" 2>&1 &
  run=$!
  wait_until 30 test -e "$scratch/bed/$3/temp/started" ||
    { echo "netbed_detect: the job never started on $3" >&2; exit 1; }
  short_pause 0.5
  t0=$(now)
  "$netbed" "$2" "$scratch/bed" "$3"
  # The run's own timeout bounds the wait.
  wait_until 210 declared_lost "$3" || { echo "netbed_detect: $3 was not declared lost" >&2; exit 1; }
  t1=$(now)
  wait $run || true
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f\n", b - a }'
}

k=1
r=1
while [ "$r" -le "$rounds" ]; do
  for kind in freeze partition; do
    sides="new old"
    [ $((r % 2)) -eq 1 ] || sides="old new"
    for side in $sides; do
      measure "$side" "$kind" "node$k" >>"$scratch/$kind.$side"
      k=$((k + 1))
    done
  done
  r=$((r + 1))
done

echo "A silent host noticed (seconds from the fault to the console's lost-host line,"
echo "median of $rounds, links of ${NETBED_DELAY:-20+5} ms each way):"
printf '  %-10s %10s %14s %7s %6s\n' kind adapters "old adapters" ratio goal
for kind in freeze partition; do
  a=$(median <"$scratch/$kind.new")
  b=$(median <"$scratch/$kind.old")
  printf '  %-10s %9.2fs %13.2fs %7.2f %5ss\n' "$kind" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')" 15
done
