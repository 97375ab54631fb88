#!/bin/sh
# 250 jobs of both modes on 64 hosts behind 20 ms (+-5) links, while 6 hosts are
# partitioned, 3 killed, 3 frozen and 6 slowed to 200 ms during their first jobs.
# Every job completes exactly once, its output byte for byte from the host the log
# names, the lost hosts are exactly the partitioned, killed and frozen ones (console,
# status.txt and log agree), a job that ran on two hosts ran on a lost one first (the
# hosts' own records), the run ends within a bound set by the silence time, and
# nothing of it is left on the master or the hosts.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
hosts=64 jobs=250 job_seconds=4
NETBED_DELAY=20+5 start_bed $hosts

cd "$work" || exit 1
write_programs $job_seconds
j=1
while [ $j -le $jobs ]; do
  { echo "job$j"; all_bytes; } >in$j.bin
  : >out$j.bin
  if [ $((j % 2)) -eq 1 ]; then mode="std"; else mode="file"; fi
  echo "$mode $mode.sh in$j.bin out$j.bin"
  j=$((j + 1))
done >joblist.txt
k=1
while [ $k -le $hosts ]; do
  echo "node$k"
  k=$((k + 1))
done >hostlist.txt

partitioned="1 2 3 4 5 6" killed="7 8 9" frozen="10 11 12" slowed="13 14 15 16 17 18"
began=$(date +%s)
# timeout only turns a hang into a failure here. Every host's first connection
# opens at once, so that the faults land while the first jobs run, however slow
# the machine (the opening limit itself is the jump test's).
on_master env TASKVANE_SSH_OPENING=64 timeout 280 "$taskvane" RUN --log run.log \
  >"$scratch/out" 2>"$scratch/err" &
master=$!
pids_to_end=$master
# The faults come while the hosts run their first jobs.
for k in $partitioned $killed $frozen $slowed; do
  wait_until 60 test -s "$(host_temp "node$k")/started" || fail "no job started on node$k"
done
# All at once: the faults come while the first jobs still run.
faults=""
fault() { # WHAT HOSTS...
  what=$1
  shift
  for k in "$@"; do
    if [ "$what" = slow ]; then "$netbed" slow "$bed" node"$k" 200+10 & else "$netbed" "$what" "$bed" node"$k" & fi
    faults="$faults $!"
  done
}
# shellcheck disable=SC2086 # one word per host
{ fault partition $partitioned; fault kill $killed; fault freeze $frozen; fault slow $slowed; }
for p in $faults; do wait "$p" || fail "a fault could not be made"; done
status=0
wait $master || status=$?
pids_to_end=""
took=$(($(date +%s) - began))
[ "$status" -ne 124 ] || fail "the run did not end within 280 s"
[ "$status" -eq 1 ] || { tail -20 "$scratch/out" "$scratch/err" >&2; fail "exit status $status, expected 1"; }
echo "the run took $took s"
# Without faults 4 rounds of jobs; the faults cost one silence (15 s) for the host,
# and the moved job runs again from its start, slowed hosts at most 4 such rounds.
bound=$((4 * (job_seconds + 8) + 15 + 2 * (job_seconds + 8)))
[ "$took" -le "$bound" ] || fail "the run took $took s, more than the bound of $bound s"

# Every valid job completed once, by the log and by the console.
[ "$(wc -l <run.log)" -eq $((jobs + 1)) ] || fail "run.log has $(wc -l <run.log) lines"
[ "$(tail -n +2 run.log | cut -f8 | sort -u)" = completed ] || fail "not every job completed in run.log"
mask_times "$scratch/out" >console
grep -q 'failed' console && fail "a job failed: $(grep failed console)"
j=1
while [ $j -le $jobs ]; do
  [ "$(grep -cxF "Job with outfile out$j.bin completed at TIME $(printf '\r')" console)" -eq 1 ] ||
    fail "out$j.bin: not exactly one completion line"
  j=$((j + 1))
done

# The lost hosts: exactly the silent and the killed ones, by console and status.txt.
lost=$(sed -n 's/^\*\*\* ERROR in job_worker() - host \(node[0-9]*\) was lost during .*/\1/p' console | sort -u)
invalid=$(sed -n 's/^\(node[0-9]*\) is not a valid host\.\r$/\1/p' status.txt | sort)
want=$(for k in $partitioned $killed $frozen; do echo node"$k"; done | sort)
[ "$lost" = "$want" ] || fail "lost hosts: $(echo "$lost" | tr "\n" " "), expected $(echo "$want" | tr "\n" " ")"
[ "$invalid" = "$want" ] || fail "hosts not valid in status.txt: $(echo "$invalid" | tr "\n" " "), expected $(echo "$want" | tr "\n" " ")"
[ "$(grep -c ' is a valid host\.' status.txt)" -eq $((hosts - 12)) ] || fail "status.txt: valid hosts"
grep -q '^Job with outfile' status.txt && fail "status.txt lists jobs that did not complete"

# Each output from the host that completed its job; the hosts' records: the job ran
# there exactly once, and anywhere else only on a lost host.
tail -n +2 run.log | while IFS="$(printf '\t')" read -r job out host _; do
  j=${out#out}
  j=${j%.bin}
  { echo "$host"; cat "in$j.bin"; } >expected
  same_bytes "$out" expected "$out (job $job, completed on $host)"
  [ "$(grep -cx "job$j" "$(host_temp "$host")/started")" -eq 1 ] ||
    fail "job$j did not start exactly once on $host, which completed it"
  # shellcheck disable=SC2013 # file names, one a line, without blanks
  for other in $(grep -lx "job$j" "$bed"/node*/temp/started 2>/dev/null); do
    h=${other%/temp/started}
    h=${h##*/}
    [ "$h" = "$host" ] || echo "$want" | grep -qx "$h" ||
      fail "job$j also ran on $h, which was not lost"
  done
done

# Nothing of the run left: once the silent hosts answer again, and the shared
# connections' 10 s have passed.
for k in $frozen; do "$netbed" thaw "$bed" node"$k"; done
for k in $partitioned; do "$netbed" heal "$bed" node"$k"; done
until_empty 20 "processes of the run left on the master" "$netbed" master-procs "$bed"
for k in $(seq $hosts); do
  case " $killed " in *" $k "*) continue ;; esac
  until_empty 20 "processes of the run left on node$k" "$netbed" procs "$bed" node"$k"
done
echo "PASS: 250 jobs on 64 hosts with delay complete once each through partitions, kills, freezes and slow links ($took s)"
