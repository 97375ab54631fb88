# Sourced by the benches: the checkout, the build they time, the bed they time it
# on, and the figures' median. Each bench is run from anywhere as bench/NAME.sh.
# shellcheck shell=sh
top=$(cd "$(dirname "$0")/.." && pwd)
bench=$(basename "$0" .sh)
netbed=$top/tests/netbed/netbed.sh
# shellcheck source=../scripts/wait.sh
. "$top/scripts/wait.sh"

needs_root() { # WHAT_IT_STARTS
  [ "$(id -u)" -eq 0 ] || { echo "$bench: needs root (it starts $1 in namespaces)" >&2; exit 1; }
}

# Builds TARGET... into build-bench, without the tests.
build_bench() { # TARGET...
  cmake -S "$top" -B "$top/build-bench" -DTASKVANE_TESTS=OFF >/dev/null
  cmake --build "$top/build-bench" --target "$@" -j "$(nproc)" >/dev/null
}

# Sets binary: taskvane of BUILD_DIR, or of build-bench, built there when no
# BUILD_DIR is given.
bench_binary() { # [BUILD_DIR]
  if [ $# -ge 1 ]; then
    build=$(cd "$1" && pwd)
  else
    build="$top/build-bench"
    build_bench taskvane
  fi
  binary="$build/taskvane"
  [ -x "$binary" ] || { echo "$bench: no taskvane binary in $build" >&2; exit 1; }
}

# Sets taskvane: the binary given, or one built into build-bench, the adapters
# beside it (libexec/taskvane).
# shellcheck disable=SC2034 # read by the benches
bench_taskvane() { # [TASKVANE_BINARY]
  if [ $# -ge 1 ]; then
    taskvane=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  else
    build_bench taskvane rcp rsh
    taskvane=$top/build-bench/taskvane
  fi
}

# Sets scratch, a new folder of a short name (the control sockets go below it),
# and starts a bed of N hosts in $scratch/bed; both go on exit.
start_bed() { # PREFIX N
  scratch=$(mktemp -d "/tmp/$1.XXXXXX")
  trap stop_bed EXIT
  trap 'exit 1' INT TERM HUP
  "$netbed" start "$scratch/bed" "$2"
}

stop_bed() {
  if [ -f "$scratch/bed/.netbed" ]; then "$netbed" stop "$scratch/bed"; fi
  rm -rf -- "$scratch"
}

now() { date +%s.%N; }

# Instant local hosts: doubles of rcp and rsh that end with 0 at once, in DIR/bin,
# put first on PATH (exported). rcp answers the master's question as the adapters
# do, so that it runs outside /Taskvane.
instant_hosts() { # DIR
  mkdir -p "$1/bin"
  printf '#!/bin/sh\n[ "$*" != --taskvane-adapter ] || echo "taskvane-adapter 1 TASKVANE_HOME"\nexit 0\n' \
    >"$1/bin/rcp"
  printf '#!/bin/sh\nexit 0\n' >"$1/bin/rsh"
  for double in rcp rsh; do
    chmod +x "$1/bin/$double"
  done
  PATH="$1/bin:$PATH"
  export PATH
}

# A world of N new-mode jobs at P places in WORLD, for instant hosts: one program
# and one input for all (a sweep's usual shape), an empty output per job.
make_instant_world() { # WORLD N P
  mkdir -p "$1"
  printf '#!/bin/sh\ncat\n' >"$1/prog"
  chmod +x "$1/prog"
  echo "input" >"$1/in.txt"
  awk -v n="$2" 'BEGIN { for (k = 1; k <= n; ++k) printf "std prog in.txt out%d\n", k }' \
    >"$1/joblist.txt"
  awk -v p="$3" 'BEGIN { for (k = 1; k <= p; ++k) printf "node%d\n", k }' >"$1/hostlist.txt"
  (cd "$1" && awk -v n="$2" 'BEGIN { for (k = 1; k <= n; ++k) print "out" k }' | xargs touch)
}

# Runs ROUNDS rounds of the two sides, FIRST and SECOND (commands, a function
# each as a rule, which keep their own figures), interleaved and in an order
# turned every round, so that a busy machine weighs on both alike; AFTER, when
# given, runs at the end of every round.
interleaved_rounds() { # ROUNDS FIRST SECOND [AFTER]
  r=1
  while [ "$r" -le "$1" ]; do
    if [ $((r % 2)) -eq 1 ]; then
      "$2"
      "$3"
    else
      "$3"
      "$2"
    fi
    [ $# -lt 4 ] || "$4"
    r=$((r + 1))
  done
}

median() {
  sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
