#!/bin/sh
# Times small copies and small standard inputs by size, against bare ssh on the
# very same shared connection, on the network bed (tests/netbed/netbed.sh):
#   - an upload, "rcp -b FILE node1:/temp", against ssh node1 'cat >/temp/FILE';
#   - rsh's standard input, "rsh node1 cat <FILE", against ssh node1 cat <FILE;
# for files of text from 1 KiB to 128 KiB, and of random bytes at 64 KiB. Up to
# 64 KiB the adapters send the bytes inside the command and spare the round trip
# after which sshd lets a session's input flow; above, they go on standard input
# as bare ssh's do. Each figure is a median, the sides taking turns in
# turned-round order every other time. Needs root.
#
#   bench/netbed_sizes.sh [TASKVANE_BINARY]   (the adapters from libexec/taskvane beside it)
#   CALLS=9 NETBED_DELAY=20+5 bench/netbed_sizes.sh
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
needs_root "a bed of hosts"
calls=${CALLS:-9}
bench_taskvane "$@"
adapters=$(cd "${ADAPTERS:-$(dirname "$taskvane")/libexec/taskvane}" && pwd)

start_bed tvz 1
work=$scratch/work
mkdir "$work" "$scratch/tmp"
sizes="1 4 16 32 48 64 65 96 128"
files=""
line="a line of text as a job's input holds, with a 100% figure and a \\ in it"
for k in $sizes; do
  yes "$line" | head -c $((k * 1024)) >"$work/text$k"
  files="$files text$k"
done
files="$files random64"
head -c 65536 /dev/urandom >"$work/random64"

# shellcheck disable=SC2016 # for the master's shell
TMPDIR=$scratch/tmp "$netbed" master "$scratch/bed" "$work" env PATH="$adapters:$PATH" \
  CALLS="$calls" FILES="$files" sh -c '
  set -eu
  rsh node1 true
  socket=$(ls -d "$TMPDIR"/taskvane-ssh-*/* | grep -v "\.lock$" | head -1)
  bare() { ssh -F "$TASKVANE_SSH_CONFIG" -o ControlMaster=no -o "ControlPath=$socket" -T -e none node1 "$@"; }
  now() { date +%s.%N; }
  took() { awk -v a="$1" -v b="$2" "BEGIN { printf \"%.4f\\n\", (b - a) * 1000 }"; }
  for f in $FILES; do
    i=0
    while [ $i -lt "$CALLS" ]; do
      for side in $( [ $((i % 2)) -eq 0 ] && echo "rcp bare rsh rshbare" || echo "rshbare rsh bare rcp"); do
        a=$(now)
        case $side in
          rcp) rcp -b "$f" node1:/temp ;;
          bare) bare "cat >/temp/$f" <"$f" ;;
          rsh) rsh node1 cat <"$f" >/dev/null ;;
          rshbare) bare cat <"$f" >/dev/null ;;
        esac
        took "$a" "$(now)" >>"$f.$side"
      done
      i=$((i + 1))
    done
  done
'
echo "On one shared connection, links of ${NETBED_DELAY:-20+5} ms each way: ms, median of $calls"
printf '%-10s %9s %9s %6s   %9s %9s %6s\n' file rcp "ssh cat>" ratio "rsh <f" "ssh <f" ratio
for f in $files; do
  printf '%-10s %9.1f %9.1f %6.2f   %9.1f %9.1f %6.2f\n' "$f" \
    "$(median <"$work/$f.rcp")" "$(median <"$work/$f.bare")" \
    "$(echo "$(median <"$work/$f.rcp") $(median <"$work/$f.bare")" | awk '{ print $1 / $2 }')" \
    "$(median <"$work/$f.rsh")" "$(median <"$work/$f.rshbare")" \
    "$(echo "$(median <"$work/$f.rsh") $(median <"$work/$f.rshbare")" | awk '{ print $1 / $2 }')"
done
echo "(text1 = 1 KiB of text ... text128 = 128 KiB; up to 64 KiB inside the command)"
