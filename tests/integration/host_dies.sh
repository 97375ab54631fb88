#!/bin/sh
# A host that dies while its job runs: the job's next check of the host fails, the
# host is dropped, the job runs again from its start on the other host and
# completes, and the run ends with its summary.
#   sh host_dies.sh TASKVANE kill    its sshd is killed: the connection closes
#   sh host_dies.sh TASKVANE freeze  all its processes stop: the connection stays
#                                    open and silent, only keep-alives can tell
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
how=${2:-kill}
case $how in kill | freeze) ;; *) fail "unknown way to die: $how" ;; esac
start_cluster 2

cd "$work" || exit 1
# On node1 it marks that it runs, then waits far longer than the run may take;
# elsewhere it copies its input to its output.
# shellcheck disable=SC2016 # the $(hostname) is for the host's shell
printf '#!/bin/sh\nif [ "$(hostname)" = node1 ]; then : >/temp/started; exec sleep 600; fi\ncat /temp/infile >/temp/outfile\n' >hang.sh
printf '#!/bin/sh\nexec cat\n' >echo.sh
chmod 755 hang.sh echo.sh
printf 'input\n' >in.txt
: >out1.txt
: >out2.txt
printf 'file hang.sh in.txt out1.txt\nstd echo.sh in.txt out2.txt\n' >joblist.txt
printf 'node1\nnode2\n' >hostlist.txt

# timeout only turns a hang into a failure here; nothing is measured.
on_master timeout 120 "$taskvane" RUN >"$scratch/out" 2>"$scratch/err" &
master=$!
wait_until 120 test -e "$(host_temp node1)/started" || fail "the job on node1 never started"
"$cluster" "$how" "$cdir" node1
status=0
wait $master || status=$?
[ "$status" -ne 124 ] || fail "the run did not end after its host died"
[ "$status" -eq 1 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "exit status $status, expected 1"; }

mask_times "$scratch/out" | sort >got_lines
crlf "Starting master for remote runs at TIME... " "  >>> Ctrl-C to break-out <<< " \
  "Running (hang.sh in.txt out1.txt) on node1 at TIME " \
  "Running (echo.sh in.txt out2.txt) on node2 at TIME " \
  "Job with outfile out2.txt completed at TIME " \
  "*** ERROR in job_worker() - host node1 was lost during job with outfile out1.txt at TIME " \
  "Running (hang.sh in.txt out1.txt) on node2 at TIME " \
  "Job with outfile out1.txt completed at TIME " | sort >expected_lines
same_bytes got_lines expected_lines "console lines (sorted)"
same_bytes out2.txt in.txt out2.txt
same_bytes out1.txt in.txt out1.txt

{
  crlf "Mode is classic. " "Executable file hang.sh found. " "Input file in.txt found. " \
    "Output file out1.txt found. " "Job was run" ""
  crlf "Mode is new. " "Executable file echo.sh found. " "Input file in.txt found. " \
    "Output file out2.txt found. " "Job was run" ""
  crlf "node1 is not a valid host." "node2 is a valid host." "" "There are 2 valid jobs."
} >expected_status
same_bytes status.txt expected_status status.txt
echo "PASS: a host that dies ($how) during its job is dropped and the job completes on another"
