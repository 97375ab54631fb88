#!/bin/sh
# RUN --watch-hosts over real SSH: 40 jobs start on node1 and node2; while they
# run, the host list is replaced by one of node1 and node3. node3 is added and
# takes jobs, node2 is drained and takes none after that line. Every job completes
# once, its output byte for byte.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
start_cluster 3

cd "$work" || exit 1
printf '#!/bin/sh\nsleep 0.2\nexec cat\n' >slow_cat.sh
chmod 755 slow_cat.sh
: >joblist.txt
k=1
while [ "$k" -le 40 ]; do
  { all_bytes; echo "job $k"; } >"in$k.bin"
  : >"out$k.bin"
  echo "std slow_cat.sh in$k.bin out$k.bin" >>joblist.txt
  k=$((k + 1))
done
printf 'node1\nnode2\n' >hostlist.txt

status=0
on_master "$taskvane" RUN --watch-hosts >"$scratch/out" 2>"$scratch/err" &
master=$!
pids_to_end="$master"
wait_until 60 grep -q "completed at" "$scratch/out" || fail "no job completed within 60 s"
printf 'node1\nnode3\n' >hostlist.new
mv hostlist.new hostlist.txt
wait "$master" || status=$?
pids_to_end=""
[ "$status" -eq 1 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "exit status $status, expected 1"; }

mask_times "$scratch/out" >console
grep -q "^Host node3 was added to the run at TIME " console || { cat console >&2; fail "node3 not added"; }
grep -q "^Host node2 was drained from the run at TIME " console || { cat console >&2; fail "node2 not drained"; }
drained=$(line_of console "Host node2 was drained from the run at TIME $(printf '\r')")
if tail -n +"$drained" console | grep -q ") on node2 at "; then
  cat console >&2
  fail "node2 got a job after it was drained"
fi
grep -q ") on node3 at " console || { cat console >&2; fail "node3 ran no job"; }
k=1
while [ "$k" -le 40 ]; do
  [ "$(grep -c "^Job with outfile out$k.bin completed at " console)" -eq 1 ] ||
    fail "out$k.bin did not complete exactly once"
  same_bytes "out$k.bin" "in$k.bin" "out$k.bin"
  k=$((k + 1))
done
crlf "node1 is a valid host." "node2 is a valid host." "node3 is a valid host." "" \
  "There are 40 valid jobs." >expected_tail
tail -n 5 status.txt >got_tail
same_bytes got_tail expected_tail "the summary of status.txt"
echo "PASS: a host added and one drained while 40 jobs run over SSH"
