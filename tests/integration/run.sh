#!/bin/sh
# RUN over real SSH: three hosts and an unreachable one, jobs in both modes, an
# invalid job among them. Checks the outputs fetched back byte for byte, the console
# lines (their order where the threads fix it) and status.txt.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
start_cluster 3

cd "$work" || exit 1
# New mode: standard input to standard output. Classic mode: /temp/infile appended
# to /temp/outfile, which the master copied there first. Both name their host.
printf '#!/bin/sh\nhostname\nexec cat\n' >echo.sh
printf '#!/bin/sh\n{ hostname; cat /temp/infile; } >>/temp/outfile\n' >classic.sh
chmod 755 echo.sh classic.sh
all_bytes >in.bin
for k in 1 2 3 4 5; do printf 'stale output %d\r\n' $k >out$k.bin; done
cp out2.bin stale2.bin
cp out4.bin stale4.bin
cat >joblist.txt <<'EOF'
std echo.sh in.bin out1.bin
file classic.sh in.bin out2.bin
STD missing.sh in.bin out3.bin
File classic.sh in.bin out4.bin
Std echo.sh in.bin out5.bin
EOF
printf 'node1\nunreachable\nnode2\nnode3\n' >hostlist.txt
# An older copy without its execute bit: the new copy must bring the program's mode.
printf 'stale\n' >"$(host_temp node3)/echo.sh"
chmod 644 "$(host_temp node3)/echo.sh"

run_taskvane RUN
# The job that was not valid was not run: no success, though every valid job completed.
[ "$status" -eq 255 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "exit status $status, expected 255"; }

# The job that met the unreachable host ran again on whichever host was free first.
mask_times "$scratch/out" >console
again=$(sed -n 's/^Running (classic.sh in.bin out2.bin) on \(node[123]\) at TIME \r$/\1/p' console)
[ -n "$again" ] || { cat console >&2; fail "job 2 did not run again on a real host"; }

# Every line, whatever the order.
{
  crlf "Starting master for remote runs at TIME... " "  >>> Ctrl-C to break-out <<< "
  crlf "Running (echo.sh in.bin out1.bin) on node1 at TIME " \
    "Running (classic.sh in.bin out2.bin) on unreachable at TIME " \
    "Running (classic.sh in.bin out4.bin) on node2 at TIME " \
    "Running (echo.sh in.bin out5.bin) on node3 at TIME " \
    "Running (classic.sh in.bin out2.bin) on $again at TIME "
  for k in 1 2 4 5; do crlf "Job with outfile out$k.bin completed at TIME "; done
} | sort >expected_lines
sort console >got_lines
same_bytes got_lines expected_lines "console lines (sorted)"

# The order the threads cannot change.
cr=$(printf '\r')
running() { echo "Running ($1) on $2 at TIME $cr"; }
completed() { echo "Job with outfile $1 completed at TIME $cr"; }
before() { # LINE1 LINE2 WHAT
  [ "$(line_of console "$1")" -lt "$(line_of console "$2")" ] || fail "$3"
}
j1="echo.sh in.bin out1.bin" j2="classic.sh in.bin out2.bin"
j4="classic.sh in.bin out4.bin" j5="echo.sh in.bin out5.bin"
[ "$(sed -n 1p console)" = "Starting master for remote runs at TIME... $cr" ] || fail "first line"
[ "$(sed -n 2p console)" = "  >>> Ctrl-C to break-out <<< $cr" ] || fail "second line"
before "$(running "$j1" node1)" "$(running "$j2" unreachable)" "first pass out of job order"
before "$(running "$j2" unreachable)" "$(running "$j4" node2)" "first pass out of job order"
before "$(running "$j4" node2)" "$(running "$j5" node3)" "first pass out of job order"
before "$(running "$j1" node1)" "$(completed out1.bin)" "job 1 completed before it started"
before "$(running "$j4" node2)" "$(completed out4.bin)" "job 4 completed before it started"
before "$(running "$j5" node3)" "$(completed out5.bin)" "job 5 completed before it started"
before "$(running "$j2" unreachable)" "$(running "$j2" "$again")" "job 2 ran again too early"
before "$(running "$j2" "$again")" "$(completed out2.bin)" "job 2 completed before it started"
case $again in node1) holder=out1.bin ;; node2) holder=out4.bin ;; *) holder=out5.bin ;; esac
before "$(completed $holder)" "$(running "$j2" "$again")" "job 2 got $again while it was busy"
grep -q 'Connection refused' "$scratch/err" || fail "the unreachable host's copy left no message of ssh"

# Outputs fetched back byte for byte. Classic mode: the stale local output went to
# the host first and the program appended to it.
{ echo node1; cat in.bin; } >expected1
{ cat stale2.bin; echo "$again"; cat in.bin; } >expected2
{ cat stale4.bin; echo node2; cat in.bin; } >expected4
{ echo node3; cat in.bin; } >expected5
for k in 1 2 4 5; do same_bytes out$k.bin expected$k "out$k.bin"; done
printf 'stale output 3\r\n' >expected3
same_bytes out3.bin expected3 "out3.bin of the job that was not run"

# status.txt: the job sections in list order, then the hosts and the count.
section() { # MODE EXE OUT FOUND RUN
  crlf "$1" "Executable file $2 $4. " "Input file in.bin found. " "Output file $3 found. " "$5" ""
}
{
  section "Mode is new. " echo.sh out1.bin found "Job was run"
  section "Mode is classic. " classic.sh out2.bin found "Job was run"
  section "Mode is new. " missing.sh out3.bin "could not be found" "Job was not run"
  section "Mode is classic. " classic.sh out4.bin found "Job was run"
  section "Mode is new. " echo.sh out5.bin found "Job was run"
  crlf "node1 is a valid host." "unreachable is not a valid host." "node2 is a valid host." \
    "node3 is a valid host." "" "There are 4 valid jobs."
} >expected_status
same_bytes status.txt expected_status status.txt
echo "PASS: RUN over SSH on three hosts and an unreachable one"
