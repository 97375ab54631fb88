#!/bin/sh
# Prints how long a TRANSFER takes with a taskvane.commands of 1 GiB in its
# folder (a record's header, the rest sparse), against one with no record: the file
# is judged by its size and never read.
#
#   bench/record_size.sh [BUILD_DIR]
#
# Without BUILD_DIR it builds the binary into build-bench. The copy goes to a
# simulated host of the tests (tests/fakehosts) in a folder of the bench's own.
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

bench_binary "$@"

world=$(mktemp -d /tmp/taskvane-bench-XXXXXX)
trap 'rm -rf "$world"' EXIT
trap 'exit 1' INT TERM HUP
mkdir -p "$world/work" "$world/hosts/node1/temp"
cd "$world/work"
echo x >f
TASKVANE_TEST_WORLD=$world
PATH="$top/tests/fakehosts:$PATH"
export TASKVANE_TEST_WORLD PATH

since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }

transfer_seconds() {
  start=$(now)
  "$binary" TRANSFER f node1 >console.txt 2>&1 || true
  since "$start"
}

rm -f taskvane.commands
none=$(transfer_seconds)
{
  printf 'taskvane commands 2\nmaster 1 started 1\nmachine %s\nboot %s\npids %s\n' \
    "$(cat /proc/sys/kernel/hostname)" "$(cat /proc/sys/kernel/random/boot_id)" \
    "$(readlink /proc/self/ns/pid)"
} >taskvane.commands
truncate -s 1G taskvane.commands
large=$(transfer_seconds)
grep -q "is not a command record" console.txt || {
  echo "record_size: the large record was not ignored" >&2
  exit 1
}

echo "TRANSFER, no record:             $none s"
echo "TRANSFER, a record of 1 GiB:     $large s"
