#!/bin/sh
# Times whole batches on the network bed (tests/netbed/netbed.sh), JOBS jobs on
# HOSTS hosts with one place each, every host's connection open before each side:
#   - new mode (std jobs) against its floor: two bare ssh commands per job over the
#     very same shared connections, one host's jobs after each other and the hosts
#     at once: the program sent with ssh HOST 'cat >F' (F made executable before
#     the timing), then ssh HOST F <IN >OUT (goal: 0.9 at most);
#   - classic mode (file jobs) against GNU parallel over the same connections,
#     one job at a time per host: --transferfile for the program and the input,
#     --return for the output, --cleanup, so that it does a job's work as
#     taskvane does, which copies the program with every job (goal: 0.40 at
#     most); and, for comparison, parallel sending the program once per host
#     with --basefile, less work than a job list asks for.
# Each figure is a median of ROUNDS; the sides take turns, in turned-round order
# every other round. Needs root; installs parallel and rsync for the peer.
#
#   bench/netbed_batch.sh [TASKVANE_BINARY]   (the adapters from libexec/taskvane beside it)
#   JOBS=240 HOSTS=12 ROUNDS=3 NETBED_DELAY=20+5 bench/netbed_batch.sh
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
needs_root "a bed of hosts"
jobs=${JOBS:-240}
hosts=${HOSTS:-12}
rounds=${ROUNDS:-3}
# shellcheck source=../scripts/packages.sh
. "$top/scripts/packages.sh"
# shellcheck disable=SC2154,SC2086 # set by packages.sh; one word per package
need_packages "for bench/netbed_batch.sh (the peer of the classic mode, and the bed)" \
  parallel rsync $netbed_packages $cluster_packages
bench_taskvane "$@"
adapters=$(cd "${ADAPTERS:-$(dirname "$taskvane")/libexec/taskvane}" && pwd)
start_bed tvb "$hosts"

# taskvane's run folder is the master's /Taskvane: both modes' jobs are there,
# each run with its own job list; the floor and parallel have folders of their own.
work=$scratch/work
mkdir "$work" "$work/floor" "$work/parallel" "$scratch/tmp"
printf '#!/bin/sh\nexec tr a-z A-Z\n' >"$work/up.sh"
printf '#!/bin/sh\nexec tr a-z A-Z </temp/infile >/temp/outfile\n' >"$work/cup.sh"
# shellcheck disable=SC2016 # for the host's shell
printf '#!/bin/sh\nexec tr a-z A-Z <"$1" >"$2"\n' >"$work/parallel/up.sh"
cp "$work/up.sh" "$work/floor/up.sh"
chmod 755 "$work/up.sh" "$work/cup.sh" "$work"/*/up.sh
j=1
while [ $j -le "$jobs" ]; do
  for d in "$work" "$work/floor" "$work/parallel"; do echo "job $j of the batch" >"$d/in$j.txt"; done
  : >"$work/out$j.txt"
  : >"$work/cout$j.txt"
  echo "std up.sh in$j.txt out$j.txt" >>"$work/joblist.new"
  echo "file cup.sh in$j.txt cout$j.txt" >>"$work/joblist.classic"
  j=$((j + 1))
done
k=1
while [ $k -le "$hosts" ]; do
  echo "node$k" >>"$work/hostlist.txt"
  k=$((k + 1))
done

# Everything runs on the master. The adapters open each name's connection (one
# name at a time, to learn its socket); bare ssh and parallel's ssh join them by
# an ssh configuration that names each host's socket before the bed's own lines.
# shellcheck disable=SC2016 # for the master's shell
TMPDIR=$scratch/tmp "$netbed" master "$scratch/bed" "$work" env PATH="$adapters:$PATH" \
  JOBS="$jobs" HOSTS="$hosts" ROUNDS="$rounds" TASKVANE="$taskvane" sh -c '
  set -eu
  top=$PWD
  k=1
  while [ $k -le "$HOSTS" ]; do
    before=$(ls "$TMPDIR"/taskvane-ssh-*/ 2>/dev/null | grep -v "\.lock$" || true)
    rsh node$k true
    socket=$(ls "$TMPDIR"/taskvane-ssh-*/ | grep -v "\.lock$" | grep -vxF "$before" || true)
    [ "$(echo "$socket" | wc -w)" -eq 1 ] || { echo "netbed_batch: no socket of its own for node$k" >&2; exit 1; }
    printf "Host node%s\n  ControlPath %s\n" "$k" "$(ls -d "$TMPDIR"/taskvane-ssh-*)/$socket" >>ssh_config
    k=$((k + 1))
  done
  echo "Include $TASKVANE_SSH_CONFIG" >>ssh_config
  printf "#!/bin/sh\nexec ssh -F %s -o ControlMaster=no -T -e none \"\$@\"\n" "$top/ssh_config" >bare_ssh
  chmod 755 bare_ssh
  bare=$top/bare_ssh
  servers=$(seq -s, -f "1/node%.0f" 1 "$HOSTS")
  # The floor runs its program from a file made executable once.
  k=1
  while [ $k -le "$HOSTS" ]; do "$bare" node$k "cat >/temp/floor.sh && chmod 755 /temp/floor.sh" <up.sh; k=$((k + 1)); done

  warm() {
    k=1
    while [ $k -le "$HOSTS" ]; do rsh node$k true & k=$((k + 1)); done
    wait
  }
  floor() {
    k=1
    while [ $k -le "$HOSTS" ]; do
      (j=$k
       while [ $j -le "$JOBS" ]; do
         "$bare" node$k "cat >/temp/floor.sh" <up.sh && "$bare" node$k /temp/floor.sh <in$j.txt >out$j.txt || exit 1
         j=$((j + HOSTS))
       done) &
      k=$((k + 1))
    done
    wait
  }
  side() { # new|classic|floor|parallel: runs it in its folder
    case $1 in
      new | classic) cd "$top" && cp "joblist.$1" joblist.txt || return 1 ;;
      parallel | parallel_base) cd "$top/parallel" || return 1 ;;
      *) cd "$top/$1" || return 1 ;;
    esac
    case $1 in
      new | classic) "$TASKVANE" RUN >console.txt 2>&1 && return 1 || [ $? -eq 1 ] || { grep -v "^Running\|^Job with outfile" console.txt >&2; return 1; } ;;
      floor) floor ;;
      parallel)
        PARALLEL_HOME=$top/parallel_home parallel --will-cite --ssh "$bare" -S "$servers" --transferfile up.sh \
          --transferfile {} --return {.}.out --cleanup ./up.sh {} {.}.out ::: in*.txt ;;
      parallel_base)
        PARALLEL_HOME=$top/parallel_home parallel --will-cite --ssh "$bare" -S "$servers" --basefile up.sh --transferfile {} \
          --return {.}.out --cleanup ./up.sh {} {.}.out ::: in*.txt ;;
    esac
  }
  check() { # SIDE: every output as it should be, and none left for the next round
    j=1
    while [ $j -le "$JOBS" ]; do
      case $1 in
        new) o=$top/out$j.txt ;;
        classic) o=$top/cout$j.txt ;;
        floor) o=$top/floor/out$j.txt ;;
        parallel | parallel_base) o=$top/parallel/in$j.out ;;
      esac
      [ "$(cat "$o")" = "JOB $j OF THE BATCH" ] || { echo "netbed_batch: $1: out$j.txt is wrong" >&2; exit 1; }
      case $1 in new | classic) : >"$o" ;; *) rm -f "$o" ;; esac
      j=$((j + 1))
    done
  }
  now() { date +%s.%N; }
  r=1
  while [ $r -le "$ROUNDS" ]; do
    sides="new floor classic parallel parallel_base"
    [ $((r % 2)) -eq 1 ] || sides="parallel_base parallel classic floor new"
    for s in $sides; do
      warm
      a=$(now)
      side $s || { echo "netbed_batch: the $s side failed" >&2; exit 1; }
      b=$(now)
      awk -v a="$a" -v b="$b" "BEGIN { printf \"%.3f\\n\", b - a }" >>"$top/times.$s"
      check $s
    done
    r=$((r + 1))
  done
'
echo "$jobs jobs on $hosts hosts (one place each), links of ${NETBED_DELAY:-20+5} ms each way (median of $rounds):"
awk -v a="$(median <"$work/times.new")" -v b="$(median <"$work/times.floor")" 'BEGIN {
  printf "  new mode      taskvane %.2f s   two bare ssh per job %.2f s   ratio %.2f (goal: 0.9 at most)\n", a, b, a / b }'
awk -v a="$(median <"$work/times.classic")" -v b="$(median <"$work/times.parallel")" 'BEGIN {
  printf "  classic mode  taskvane %.2f s   GNU parallel %.2f s   ratio %.2f (goal: 0.40 at most)\n", a, b, a / b }'
awk -v a="$(median <"$work/times.classic")" -v b="$(median <"$work/times.parallel_base")" 'BEGIN {
  printf "                against GNU parallel sending the program once per host (--basefile) %.2f s   ratio %.2f\n", b, a / b }'
