#!/bin/sh
# A link swapped in between set-up and the writing of an output, over real SSH:
# the output's folder becomes a link to another folder while the job's program
# runs on the host. Classic mode: the shipped rcp fetches into the folder it
# opens part by part, and refuses the linked one. New mode: the master looks at
# the output again once the command has ended. Either way the job fails, and
# nothing reaches the folder the link points to.
#   sh links.sh TASKVANE file|std
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
mode=${2:-file}
case $mode in std | file) ;; *) fail "unknown mode: $mode" ;; esac
start_cluster 1

cd "$work" || exit 1
t1=$(host_temp node1)
# It says that it runs, then waits for the test's word before it writes.
printf '#!/bin/sh\n: >/temp/started\nwhile [ ! -e /temp/go ]; do sleep 0.05; done\n%s\n' \
  "$([ "$mode" = file ] && echo 'echo result >/temp/outfile' || echo 'echo result')" >slow.sh
chmod 755 slow.sh
printf 'input\n' >in.txt
mkdir data outside
printf 'old\n' >data/a.out
printf '%s slow.sh in.txt data/a.out\n' "$mode" >joblist.txt
printf 'node1\n' >hostlist.txt

on_master timeout 120 "$taskvane" RUN >"$scratch/out" 2>"$scratch/err" &
master=$!
pids_to_end=$master
started() { [ -e "$t1/started" ]; }
wait_until 60 started || { cat "$scratch/out" >&2; fail "the job's program never started"; }
mv data data.moved
ln -s "$work/outside" data
: >"$t1/go"
status=0
wait $master || status=$?
pids_to_end=""

[ "$status" -eq 255 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "exit status $status, expected 255"; }
[ -z "$(ls -A outside)" ] || fail "the output was written through the link: $(ls -A outside)"
mask_times "$scratch/out" >console
case $mode in
  file)
    grep -qxF "$(crlf '*** ERROR in job_worker() - job with outfile data/a.out failed at TIME ')" console ||
      { cat console >&2; fail "no failure line for the job"; }
    grep -qF 'rcp: /Taskvane/data/a.out: Too many levels of symbolic links' "$scratch/err" ||
      { cat "$scratch/err" >&2; fail "rcp did not refuse the linked folder"; }
    printf 'old\n' >old.out
    same_bytes data.moved/a.out old.out "the output in the folder set-up checked"
    ;;
  std)
    grep -qxF "$(crlf '*** ERROR in job_worker() - job with outfile data/a.out failed at TIME: after its command, output file data/a.out is reached through a link ')" console ||
      { cat console >&2; fail "no failure line naming the link"; }
    ;;
esac
echo "PASS: an output's folder swapped for a link ($mode mode) is not written through"
