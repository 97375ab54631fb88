#!/bin/sh
# The run report at scale: renders the report of runs of 10,000, 20,000, 100,000
# and 1,000,000 tries over 200 and 4,096 places (bench/report_size.cpp) and prints
# for each the page's size, its titled bars, the time to take the snapshot, the
# longest a worker waited for the run's lock meanwhile, and the time to render the
# page: the ticker does both every 5 seconds while a run is on.
#
#   bench/report_size.sh [BUILD_DIR]
#
# BENCH_ROUNDS (3) rounds a shape, figures are medians. The bench links the layer
# libraries of BUILD_DIR up to the view, or of build-bench, built there when no
# BUILD_DIR is given.
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
rounds=${BENCH_ROUNDS:-3}

if [ $# -ge 1 ]; then
  build=$(cd "$1" && pwd)
else
  build=$top/build-bench
  cmake -S "$top" -B "$build" -DTASKVANE_TESTS=OFF >/dev/null
fi
# Two jobs: the machine is shared.
cmake --build "$build" --target taskvane_view -j 2 >/dev/null
# Top to bottom, as the linker takes them.
libs="taskvane_view taskvane_master taskvane_remote taskvane_folder taskvane_platform
  taskvane_common taskvane_os"
set --
for lib in $libs; do
  [ -f "$build/lib$lib.a" ] || { echo "$bench: no lib$lib.a in $build" >&2; exit 1; }
  set -- "$@" "$build/lib$lib.a"
done

folder=$(mktemp -d /tmp/taskvane-report-bench-XXXXXX)
trap 'rm -rf "$folder"' EXIT
trap 'exit 1' INT TERM HUP
"${CXX:-c++}" -std=c++17 -O2 -Wall -Wextra -I"$top/src" "$top/bench/report_size.cpp" \
  "$@" -pthread -o "$folder/report_size"

echo "$bench: $rounds rounds a shape, medians"
"$folder/report_size" "$rounds" \
  10000 200 10000 4096 20000 200 20000 4096 \
  100000 200 100000 4096 1000000 200 1000000 4096
