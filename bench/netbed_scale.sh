#!/bin/sh
# Batches at scale on the network bed (tests/netbed/netbed.sh): JOBS jobs on HOSTS
# hosts with PLACES places each (each name PLACES times in the host list; the bed's
# sshd takes MaxSessions 50), new mode (std jobs) and classic mode (file jobs),
# each against GNU parallel doing a job's work as taskvane does it: the program
# and the input sent with --transferfile, the output brought back with --return,
# both removed with --cleanup, PLACES job slots per host (-S PLACES/HOST), and
# its ssh sharing one connection per host as the adapters do (ControlMaster,
# the adapters' keep-alives and connect time). Every side's connections are open
# before it is timed.
#
# Each side runs once on the whole bed and once with 10 hosts made to fail while
# their first jobs run: 4 partitioned, 3 killed, 3 frozen (FAULTS=no, yes or both,
# the default). parallel gets the same faults and --retries 11, so that a job
# moved from 10 failed hosts in turn still finds a good one. Checked after every
# side: each output is byte for byte the host's name and the job's input; of
# taskvane also that every job completed exactly once (run log, console), that
# the hosts not valid are exactly the failed ones, and by the hosts' own records
# that a job ran once on the host that completed it and anywhere else only on a
# failed host. The figures are medians of ROUNDS; the sides take turns.
# Goal: taskvane at most 0.5 of parallel's time. Needs root; installs parallel
# and rsync for the peer.
#
#   bench/netbed_scale.sh [TASKVANE_BINARY]   (the adapters from libexec/taskvane beside it)
#   HOSTS=250 PLACES=4 JOBS=10000 ROUNDS=1 FAULTS=both NETBED_DELAY=20+5 bench/netbed_scale.sh
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
needs_root "a bed of hosts"
hosts=${HOSTS:-250}
places=${PLACES:-4}
jobs=${JOBS:-10000}
rounds=${ROUNDS:-1}
faults=${FAULTS:-both}
case $faults in no) kinds=healthy ;; yes) kinds=faulted ;; both) kinds="healthy faulted" ;; *)
  echo "$bench: FAULTS must be no, yes or both" >&2
  exit 1
  ;;
esac
[ "$hosts" -ge 20 ] || { echo "$bench: HOSTS must be 20 at least (10 of them fail)" >&2; exit 1; }
# shellcheck source=../scripts/packages.sh
. "$top/scripts/packages.sh"
# shellcheck disable=SC2154,SC2086 # set by packages.sh; one word per package
need_packages "for bench/netbed_scale.sh (the peer, and the bed)" \
  parallel rsync $netbed_packages $cluster_packages
bench_taskvane "$@"
adapters=$(cd "${ADAPTERS:-$(dirname "$taskvane")/libexec/taskvane}" && pwd)
start_bed tvs "$hosts"
bed=$scratch/bed

# The failing hosts, spread over the list: 4 partitioned, 3 killed, 3 frozen.
i=0
partitioned="" killed="" frozen=""
while [ $i -lt 10 ]; do
  k=$((1 + i * hosts / 10))
  if [ $i -lt 4 ]; then partitioned="$partitioned $k"; elif [ $i -lt 7 ]; then killed="$killed $k"; else frozen="$frozen $k"; fi
  i=$((i + 1))
done
failing=$(for k in $partitioned $killed $frozen; do echo "node$k"; done | sort)

# taskvane's run folder is the master's /Taskvane; parallel has a folder of its
# own. Every program writes its input's first line to its host's /temp/started,
# the host's own record of the jobs it ran, and then its host's name and its input.
work=$scratch/work
mkdir "$work" "$work/parallel" "$scratch/tmp" "$work/parallel_home"
# shellcheck disable=SC2016 # for the hosts' shell
{
  printf '#!/bin/sh\nIFS= read -r first\necho "$first" >>/temp/started\nhostname\nprintf "%%s\\n" "$first"\nexec cat\n' >"$work/std.sh"
  printf '#!/bin/sh\nhead -n 1 /temp/infile >>/temp/started\n{ hostname; cat /temp/infile; } >/temp/outfile\n' >"$work/file.sh"
  printf '#!/bin/sh\nhead -n 1 "$1" >>/temp/started\n{ hostname; cat "$1"; } >"$2"\n' >"$work/parallel/job.sh"
}
chmod 755 "$work/std.sh" "$work/file.sh" "$work/parallel/job.sh"
# Every byte value in each input, and the line ends a copy could turn.
i=0
while [ $i -lt 256 ]; do
  # shellcheck disable=SC2059
  printf "\\$(printf %03o $i)"
  i=$((i + 1))
done >"$scratch/bytes"
printf 'line\r\nlone\rcr\032after 26\n' >>"$scratch/bytes"
j=1
while [ $j -le "$jobs" ]; do
  { echo "job$j"; cat "$scratch/bytes"; } >"$work/in$j.bin"
  cp "$work/in$j.bin" "$work/parallel/in$j.bin"
  : >"$work/out$j.bin"
  : >"$work/cout$j.bin"
  echo "std std.sh in$j.bin out$j.bin" >>"$work/joblist.new"
  echo "file file.sh in$j.bin cout$j.bin" >>"$work/joblist.classic"
  j=$((j + 1))
done
# The places name the hosts in turn, so the first jobs reach every host.
p=1
while [ $p -le "$places" ]; do
  seq -f "node%.0f" 1 "$hosts" >>"$work/hostlist.txt"
  p=$((p + 1))
done
servers=$(seq -s, -f "$places/node%.0f" 1 "$hosts")

# parallel's ssh: one shared connection per host, given up when silent as the
# adapters' are (TASKVANE_SSH_SILENCE's default of 15 s: connect 5 s, keep-alives
# every 3 s, 2 missed).
cat >"$work/parallel_ssh" <<EOF
#!/bin/sh
exec ssh -F $bed/ssh_config -o BatchMode=yes -o ConnectTimeout=5 -o ServerAliveInterval=3 \\
  -o ServerAliveCountMax=2 -o ControlMaster=auto -o ControlPersist=60s \\
  -o ControlPath=$scratch/tmp/p-%C -T -e none "\$@"
EOF
chmod 755 "$work/parallel_ssh"

# One side in the master, timed from after its connections are open.
# shellcheck disable=SC2016 # for the master's shell
cat >"$work/side.sh" <<'EOF'
set -eu
side=$1
now() { date +%s.%N; }
k=1
while [ $k -le "$HOSTS" ]; do
  case $side in
    parallel) ./parallel_ssh node$k true & ;;
    *) TASKVANE_SSH_OPENING=64 rsh node$k true & ;;
  esac
  k=$((k + 1))
done
wait
a=$(now)
status=0
case $side in
  new | classic)
    cp "joblist.$side" joblist.txt
    rm -f run.log
    timeout 1800 "$TASKVANE" RUN --max-jobs "$JOBS" --max-hosts "$PLACES_ALL" --log run.log \
      >console.txt 2>&1 || status=$?
    ;;
  parallel)
    cd parallel
    # The inputs as arguments: 10,000 names stay well within one command line.
    PARALLEL_HOME=/Taskvane/parallel_home timeout 1800 parallel --will-cite --ssh /Taskvane/parallel_ssh \
      -S "$SERVERS" --retries 11 --transferfile job.sh --transferfile {} --return {.}.out --cleanup \
      ./job.sh {} {.}.out ::: in*.bin >../console.txt 2>&1 || status=$?
    cd ..
    ;;
esac
b=$(now)
echo "$status $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b - a }')" >side.time
EOF

# Every output right, every job once (taskvane), nothing wrong: prints nothing;
# otherwise says what is wrong and fails.
check() { # SIDE KIND
  status=$(cut -d' ' -f1 "$work/side.time")
  case $1 in
    parallel)
      # parallel's status counts the jobs' commands, not the returns: a job whose
      # output did not come back may still count as done. Those are counted.
      missing=0
      j=1
      while [ $j -le "$jobs" ]; do
        o=$work/parallel/in$j.out
        host=""
        if [ -f "$o" ]; then IFS= read -r host <"$o" || true; fi
        case $host in
          node*) cmp -s -i "$((${#host} + 1)):0" "$o" "$work/in$j.bin" || missing=$((missing + 1)) ;;
          *) missing=$((missing + 1)) ;;
        esac
        rm -f "$o"
        j=$((j + 1))
      done
      echo "status $status, $missing outputs missing or wrong" >"$work/parallel.result"
      if [ "$2" = healthy ] && { [ "$status" -ne 0 ] || [ $missing -ne 0 ]; }; then
        echo "parallel: $(cat "$work/parallel.result")" >&2
        return 1
      fi
      return 0
      ;;
    new) prefix=out ;;
    classic) prefix=cout ;;
  esac
  [ "$status" -eq 1 ] || { tail -5 "$work/console.txt" >&2; echo "$1: exit status $status, expected 1" >&2; return 1; }
  log=$work/run.log
  [ "$(tail -n +2 "$log" | wc -l)" -eq "$jobs" ] || { echo "$1: the log has $(wc -l <"$log") lines" >&2; return 1; }
  [ "$(tail -n +2 "$log" | cut -f8 | sort -u)" = completed ] || { echo "$1: not every job completed in the log" >&2; return 1; }
  [ "$(tail -n +2 "$log" | cut -f2 | sort -u | wc -l)" -eq "$jobs" ] || { echo "$1: a job has two lines in the log" >&2; return 1; }
  # One completion line per job on the console, no failure.
  sed -n 's/^Job with outfile \([^ ]*\) completed at .*/\1/p' "$work/console.txt" | sort | uniq -c |
    awk -v n="$jobs" '$1 != 1 { bad++ } END { exit !(NR == n && bad == 0) }' ||
    { echo "$1: not exactly one completion line per job" >&2; return 1; }
  ! grep -q "^Job with outfile.* failed" "$work/console.txt" || { echo "$1: a job failed" >&2; return 1; }
  invalid=$(sed -n 's/^\(node[0-9]*\) is not a valid host\..*/\1/p' "$work/status.txt" | sort -u)
  lost=$(sed -n 's/^\*\*\* ERROR in job_worker() - host \(node[0-9]*\) was lost during .*/\1/p' "$work/console.txt" | sort -u)
  if [ "$2" = faulted ]; then want=$failing; else want=""; fi
  [ "$invalid" = "$want" ] || { echo "$1: hosts not valid: $(echo "$invalid" | tr '\n' ' '), expected $(echo "$want" | tr '\n' ' ')" >&2; return 1; }
  [ "$(grep -c ' is a valid host\.' "$work/status.txt")" -eq $((hosts * places - places * $(echo "$want" | grep -c node))) ] ||
    { echo "$1: status.txt: $(grep -c ' is a valid host\.' "$work/status.txt") places valid" >&2; return 1; }
  for h in $lost; do echo "$want" | grep -qx "$h" || { echo "$1: $h was lost" >&2; return 1; }; done
  echo "$lost" | grep -c node >"$work/lost.count" || true
  # The hosts' records: the job started once on the host that completed it, and
  # elsewhere only on a failing host.
  for f in "$bed"/node*/temp/started; do
    [ -f "$f" ] || continue
    h=${f%/temp/started}
    awk -v h="${h##*/}" '{ print h, $0 }' "$f"
  done >"$work/records"
  tail -n +2 "$log" | cut -f2,3 >"$work/completed"
  awk -v failing="$(echo "$want" | tr '\n' ' ')" -v prefix="$prefix" -v records="$work/records" '
    BEGIN { n = split(failing, f, " "); for (i = 1; i <= n; i++) bad[f[i]] = 1 }
    FILENAME == records { runs[$2 " " $1]++; on[$2] = on[$2] " " $1; next }
    { j = $1; sub("^" prefix, "", j); sub(/\.bin$/, "", j); done_on["job" j] = $2 }
    END {
      for (job in done_on) {
        if (runs[job " " done_on[job]] != 1) { print job " did not start once on " done_on[job]; exit 1 }
        m = split(on[job], hs, " ")
        for (i = 1; i <= m; i++) if (hs[i] != done_on[job] && !(hs[i] in bad)) { print job " also ran on " hs[i]; exit 1 }
      }
    }' "$work/records" "$work/completed" >&2 || return 1
  while IFS="$(printf '\t')" read -r out host; do
    j=${out#"$prefix"}
    j=${j%.bin}
    first=""
    IFS= read -r first <"$work/$out" || true
    [ "$first" = "$host" ] || { echo "$1: $out does not begin with $host, which completed it" >&2; return 1; }
    cmp -s -i "$((${#host} + 1)):0" "$work/$out" "$work/in$j.bin" || { echo "$1: $out is wrong" >&2; return 1; }
    : >"$work/$out"
  done <"$work/completed"
}

# The faults, all at once, once every failing host has started a job.
make_faults() {
  for k in $partitioned $killed $frozen; do
    wait_until 300 test -s "$bed/node$k/temp/started" || { echo "$bench: no job started on node$k" >&2; return 1; }
  done
  made=""
  for k in $partitioned; do "$netbed" partition "$bed" "node$k" & made="$made $!"; done
  for k in $killed; do "$netbed" kill "$bed" "node$k" & made="$made $!"; done
  for k in $frozen; do "$netbed" freeze "$bed" "node$k" & made="$made $!"; done
  for p in $made; do wait "$p" || return 1; done
}

mend_faults() {
  for k in $frozen; do "$netbed" thaw "$bed" "node$k"; done
  for k in $partitioned; do "$netbed" heal "$bed" "node$k"; done
  for k in $killed; do "$netbed" restart "$bed" "node$k"; done
}

run_side() { # SIDE KIND
  rm -f "$bed"/node*/temp/started "$work/side.time"
  : >"$work/lost.count"
  : >"$work/parallel.result"
  load=$(cut -d' ' -f1 /proc/loadavg)
  TMPDIR=$scratch/tmp "$netbed" master "$bed" "$work" env PATH="$adapters:$PATH" \
    HOSTS="$hosts" JOBS="$jobs" PLACES_ALL=$((hosts * places)) SERVERS="$servers" TASKVANE="$taskvane" \
    sh side.sh "$1" &
  master=$!
  made=0
  if [ "$2" = faulted ]; then make_faults && made=1 || made=2; fi
  wait $master || { echo "$bench: the $1 side could not run" >&2; return 1; }
  if [ "$2" = faulted ]; then
    mend_faults
    # What ran on through a freeze or a partition ends now; its records go.
    sleep 2
  fi
  [ "$made" -ne 2 ] || return 1
  check "$1" "$2" || { sed 's/^/  | /' "$work/console.txt" | tail -n 8 >&2; echo "$bench: the $1 side ($2) went wrong: see above" >&2; return 1; }
  t=$(cut -d' ' -f2 "$work/side.time")
  echo "$t" >>"$scratch/times.$1.$2"
  if [ "$1" = parallel ]; then
    echo "  $1, $2: $t s (load $load before; $(cat "$work/parallel.result"))"
    cat "$work/parallel.result" >>"$scratch/result.parallel.$2"
  else
    echo "  $1, $2: $t s (load $load before; $(cat "$work/lost.count") hosts lost, every job completed once)"
  fi
}

echo "$jobs jobs on $hosts hosts x $places places, links of ${NETBED_DELAY:-20+5} ms each way, $(nproc) processors:"
r=1
while [ $r -le "$rounds" ]; do
  for kind in $kinds; do
    sides="new classic parallel"
    [ $((r % 2)) -eq 1 ] || sides="parallel classic new"
    for s in $sides; do run_side "$s" "$kind"; done
  done
  r=$((r + 1))
done

echo "$jobs jobs on $hosts hosts x $places places (median of $rounds):"
for kind in $kinds; do
  p=$(median <"$scratch/times.parallel.$kind")
  for mode in new classic; do
    awk -v a="$(median <"$scratch/times.$mode.$kind")" -v b="$p" -v m="$mode" -v k="$kind" 'BEGIN {
      printf "  %-8s %-8s taskvane %7.2f s   GNU parallel %7.2f s   ratio %.2f (goal: 0.5 at most)\n", m, k, a, b, a / b }'
  done
  echo "  GNU parallel, $kind: $(tr '\n' ';' <"$scratch/result.parallel.$kind")"
done
