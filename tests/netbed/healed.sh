#!/bin/sh
# A partitioned host that heals after its jobs moved: node1 has two places, one job
# of each mode runs there when its network is cut. Both jobs move to node2 and
# complete there; node1 is healed as soon as it is declared lost, its programs go
# on and write their late output, yet node1 is never given a job again in that
# run, and the moved jobs' outputs are node2's.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
start_bed 2

cd "$work" || exit 1
# Long on node1, past the silence time and the heal; short on node2, whose queue
# lasts beyond the heal.
write_programs 2 24
j=1
while [ $j -le 10 ]; do
  { echo "job$j"; all_bytes; } >in$j.bin
  : >out$j.bin
  j=$((j + 1))
done
{
  echo "std std.sh in1.bin out1.bin"
  echo "file file.sh in2.bin out2.bin"
  j=3
  while [ $j -le 10 ]; do
    echo "std std.sh in$j.bin out$j.bin"
    j=$((j + 1))
  done
} >joblist.txt
printf 'node1\nnode1\nnode2\n' >hostlist.txt

on_master timeout 200 "$taskvane" RUN --log run.log >"$scratch/out" 2>"$scratch/err" &
master=$!
pids_to_end=$master
both_started() { [ "$(grep -c . "$(host_temp node1)/started" 2>/dev/null)" = 2 ]; }
wait_until 60 both_started || fail "the two jobs never started on node1"
"$netbed" partition "$bed" node1
# Healed once both its jobs have left it: a check of the host after the heal would
# find it well, which is not what this test is about.
both_lost() { [ "$(grep -c "host node1 was lost" "$scratch/out")" -ge 2 ]; }
wait_until 60 both_lost || fail "node1 was not declared lost for both its jobs"
"$netbed" heal "$bed" node1
status=0
wait $master || status=$?
pids_to_end=""
[ "$status" -eq 1 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "exit status $status, expected 1"; }
# node1's programs wrote their late output (the classic one into node1's own
# /temp/outfile) before the checks below.
late_output() { [ "$(head -n 1 "$(host_temp node1)/outfile" 2>/dev/null)" = node1 ]; }
wait_until 30 late_output || fail "node1's program never wrote its late output"
sleep 1

mask_times "$scratch/out" >console
first_lost=$(grep -n 'host node1 was lost' console | head -1 | cut -d: -f1)
[ -n "$first_lost" ] || fail "no lost line for node1"
tail -n +"$first_lost" console | grep -q ') on node1 at ' &&
  fail "node1 was given a job after it was lost: $(tail -n +"$first_lost" console | grep ') on node1 at ')"
[ "$(grep -c ') on node1 at ' console)" -eq 2 ] || fail "node1 should have had exactly its two first jobs"
grep -qxF "node1 is not a valid host.$(printf '\r')" status.txt || fail "status.txt: node1 is not marked not valid"
grep -qxF "node2 is a valid host.$(printf '\r')" status.txt || fail "status.txt: node2 is not valid"
[ "$(tail -n +2 run.log | cut -f3,8 | sort -u)" = "$(printf 'node2\tcompleted')" ] ||
  fail "not every job completed on node2: $(cat run.log)"
j=1
while [ $j -le 10 ]; do
  { echo node2; cat in$j.bin; } >expected
  same_bytes out$j.bin expected "out$j.bin"
  j=$((j + 1))
done
[ "$(sort "$(host_temp node1)/started")" = "$(printf 'job1\njob2')" ] || fail "node1's records: $(cat "$(host_temp node1)/started")"
echo "PASS: a partitioned host that heals is not used again, and its late output changes nothing"
