#!/bin/sh
# A job that passes its time limit: the master ends the job's command, and rsh has
# the program ended on the host too, which a program without a terminal would
# otherwise outlive. The job fails, its host stays valid, the run ends.
#   sh time_limit.sh TASKVANE std    new mode: rsh node1 c:/temp/PROG <IN >OUT
#   sh time_limit.sh TASKVANE file   classic mode: rsh node1 c:/temp/PROG
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
mode=${2:-std}
case $mode in std | file) ;; *) fail "unknown mode: $mode" ;; esac
start_cluster 1

cd "$work" || exit 1
# It notes its pid on the host and sleeps for ever (exec: the pid stays its own).
# shellcheck disable=SC2016 # the $$ is for the host's shell
printf '#!/bin/sh\necho $$ >/temp/pid.new\nmv /temp/pid.new /temp/pid\nexec sleep 86400\n' >forever.sh
chmod 755 forever.sh
printf 'input\n' >in.txt
: >out.txt
printf '%s forever.sh in.txt out.txt\n' "$mode" >joblist.txt
printf 'node1\n' >hostlist.txt

# node1's processes as node1 sees them: the /proc of its pid namespace, under the
# root of its sshd (pid 1 there).
init=$(cut -d' ' -f1 "/proc/$(cat "$cdir/node1/pid")/task/"*/children)
[ -n "$init" ] || fail "node1 is not running"
host_proc=/proc/$init/root/proc
# True while node1 has process PID, and it is no zombie.
on_host() { # PID
  [ -e "$host_proc/$1" ] && [ "$(cut -d' ' -f3 "$host_proc/$1/stat" 2>/dev/null)" != Z ]
}

# timeout only turns a hang into a failure here; nothing is measured. The limit
# covers classic mode's two copies before the program, which adapters built with
# a sanitizer take seconds over.
limit=2
[ "$mode" = std ] || limit=8
on_master timeout 120 "$taskvane" RUN --time-limit "$limit" >"$scratch/out" 2>"$scratch/err" &
master=$!
pids_to_end=$master
wait_until 120 test -e "$(host_temp node1)/pid" || {
  cat "$scratch/out" "$scratch/err" >&2
  fail "the program never started on node1"
}
pid=$(cat "$(host_temp node1)/pid")
on_host "$pid" || fail "no process $pid on node1 while the job runs"
grep -q sleep "$host_proc/$pid/cmdline" || fail "process $pid on node1 is not the program"
status=0
wait $master || status=$?
pids_to_end=
[ "$status" -ne 124 ] || fail "the run did not end after the time limit"
[ "$status" -eq 255 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "exit status $status, expected 255"; }

# Gone within 5 s: a generous bound, not a measure.
wait_while 5 on_host "$pid" ||
  fail "the program (pid $pid) still runs on node1 after the time limit"

mask_times "$scratch/out" >got_lines
crlf "Starting master for remote runs at TIME... " "  >>> Ctrl-C to break-out <<< " \
  "Running (forever.sh in.txt out.txt) on node1 at TIME " \
  "*** ERROR in job_worker() - job with outfile out.txt passed its time limit of $limit s at TIME " \
  >expected_lines
same_bytes got_lines expected_lines "console lines"
grep -qxF "$(crlf "node1 is a valid host.")" status.txt || {
  cat status.txt >&2
  fail "status.txt does not list node1 as a valid host"
}
echo "PASS: a job past its time limit ($mode mode) ends, on its host too; the host stays valid"
