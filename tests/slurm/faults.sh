#!/bin/sh
# RUN --slurm on the bed when things go wrong, as its user who is not root, each
# run in an allocation of 4 nodes of 4 tasks made with --no-kill:
# - the step limit below the batch's need: the set-up's error line, nothing run;
# - a program that exits 7 and writes on stderr: its status in the log, its bytes
#   in its output and on the console;
# - two batches in one allocation at once, classic jobs of one program name:
#   every output its own batch's;
# - --time-limit, and a stop by SIGINT of the master: the program is gone from
#   its node within 2 s, and no line of a shell's reaches the console;
# - the master killed (SIGKILL), then --resume in another allocation: every
#   output one run's bytes;
# - a node set down under a job: the job moves and completes;
# - a node's slurmd killed: the node is dropped at its next test copy.
# After every run no step, no process and no folder of it is left on any node.
#   sh faults.sh TASKVANE_BINARY
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

taskvane=${1:?usage: faults.sh TASKVANE_BINARY}
adapters=${TASKVANE_ADAPTERS:?TASKVANE_ADAPTERS names the folder of the built adapters}/slurm
if [ ! -x "$adapters/rsh" ] || [ ! -x "$adapters/rcp" ]; then fail "no Slurm adapters in $adapters"; fi
began=$(now)
start_bed 4
user=$(cat "$bed/user")

work=$bed/home/faults
mkdir -p "$work/bin/slurm"
cp "$taskvane" "$work/bin/taskvane"
cp "$adapters/rcp" "$adapters/rsh" "$work/bin/slurm/"
# The programs. Each names its node, the allocation and its input's bytes; "slow"
# writes half of them, waits, then the rest, so that a master killed meanwhile
# leaves an output half written. "marked" first leaves a mark in its /temp, for the
# test to see it running on its node. "forever" notes its pid there and sleeps.
# "gate" waits for the test's word (a file "go" in the batch "killed"),
# "resume_gate" for the same in the batch "resume".
# shellcheck disable=SC2016 # the programs' own expansions
{
  printf '#!/bin/sh\nprintf "std %%s %%s:" "$(hostname)" "$SLURM_JOB_ID"\ncat\n' >"$work/std.sh"
  printf '#!/bin/sh\n{ printf "file %%s:" "$(hostname)"; cat /temp/infile; } >/temp/outfile\n' \
    >"$work/file.sh"
  printf '#!/bin/sh\nprintf "std %%s %%s:" "$(hostname)" "$SLURM_JOB_ID"\nhead -c 150\nsleep 0.4\ncat\n' \
    >"$work/slow.sh"
  printf '#!/bin/sh\ntouch /temp/running\nsleep 3\nprintf "std %%s %%s:" "$(hostname)" "$SLURM_JOB_ID"\ncat\n' \
    >"$work/marked.sh"
  printf '#!/bin/sh\nwhile [ ! -e %s/killed/go ]; do sleep 0.1; done\nprintf "std %%s %%s:" "$(hostname)" "$SLURM_JOB_ID"\ncat\n' \
    "$work" >"$work/gate.sh"
  printf '#!/bin/sh\nwhile [ ! -e %s/resume/go ]; do sleep 0.1; done\nprintf "std %%s %%s:" "$(hostname)" "$SLURM_JOB_ID"\ncat\n' \
    "$work" >"$work/resume_gate.sh"
  printf '#!/bin/sh\necho "oops: seven" >&2\nprintf "out of seven"\nexit 7\n' >"$work/seven.sh"
  printf '#!/bin/sh\necho $$ >/temp/pid.new\nmv /temp/pid.new /temp/pid\nexec sleep 1000\n' \
    >"$work/forever.sh"
}
chmod 755 "$work"/*.sh
chown -R "$user:" "$work"
# The runs' consoles.
console=$work/console
mkdir "$console"
chown "$user:" "$console"

# Made once: a shell's printf of each byte is slow.
unended_bytes >"$scratch/bytes"

# A batch in $work/NAME: jobs FROM to TO of PROG in MODE (std, file), input K
# "NAME K" and unended_bytes, every output empty.
add_jobs() { # NAME FROM TO PROG MODE
  d=$work/$1
  mkdir -p "$d"
  cp "$work/$4" "$d/"
  k=$2
  while [ "$k" -le "$3" ]; do
    { printf '%s %d\n' "$1" "$k"; cat "$scratch/bytes"; } >"$d/in$k.bin"
    : >"$d/out$k.bin"
    echo "$5 $4 in$k.bin out$k.bin" >>"$d/joblist.txt"
    k=$((k + 1))
  done
  chown -R "$user:" "$d"
}

make_batch() { # NAME N PROG MODE
  add_jobs "$1" 1 "$2" "$3" "$4"
}

# Output K of batch NAME: a std job's "std NODE JOB:" or a file job's "file NODE:"
# before its input; NODES, a pattern for the node's name, and JOBS, one for the
# allocation, may narrow them.
check_output() { # NAME K [NODES [JOBS]]
  out=$work/$1/out$2.bin
  head=$(head -n 1 "$out")
  case $head in
    "file "*) want_head=$(printf '%s' "$head" | sed -n "s/^\(file ${3:-node[1-4]}:\)$1 $2\$/\1/p") ;;
    *) want_head=$(printf '%s' "$head" | sed -n "s/^\(std ${3:-node[1-4]} ${4:-[0-9]*}:\)$1 $2\$/\1/p") ;;
  esac
  [ -n "$want_head" ] || { od -c "$out" | head -5 >&2; fail "$1/out$2.bin does not start as a job of $1 on ${3:-a node} would"; }
  { printf '%s%s %d\n' "$want_head" "$1" "$2"; cat "$scratch/bytes"; } >"$scratch/want"
  same_bytes "$out" "$scratch/want" "$1/out$2.bin"
}

# Runs taskvane RUN --slurm ARGS... as the bed's user from $work/NAME, in an
# allocation of its own: in the background, the master's pid in NAME.pid, its
# console in $console/NAME.out and .err, salloc's pid in $salloc.
start_run() { # NAME ARGS...
  name=$1
  shift
  rm -f "$console/$name.pid"
  # shellcheck disable=SC2016 # for the allocation's shell
  (cd "$work/$name" && as_user env TASKVANE_SLURM_ADAPTERS="$work/bin/slurm" \
    salloc -N4 --ntasks-per-node=4 --no-kill \
    /bin/sh -c 'echo $$ >"$0.pid" && exec "$@"' "$work/$name" "$work/bin/taskvane" RUN --slurm "$@") \
    >"$console/$name.out" 2>"$console/$name.err" &
  salloc=$!
  pids_to_end="$pids_to_end $salloc"
}

# The run started last: waits for its salloc; its status in $status.
end_run() {
  status=0
  wait "$salloc" || status=$?
}

run_batch() { # NAME ARGS...
  start_run "$@"
  end_run
}

show() { # NAME: its console, for a failure's message
  echo "--- console of $1:" >&2
  cat "$console/$1.out" "$console/$1.err" >&2
}

expect_status() { # NAME WANT
  [ "$status" -eq "$2" ] || { show "$1"; fail "$1: RUN --slurm ended with $status, expected $2"; }
}

master_of() { # NAME: the master's pid once it has started
  wait_until 60 test -s "$work/$1.pid" || { show "$1"; fail "$1: the master never started"; }
  cat "$work/$1.pid"
}

# No line of a shell's about a process it lost ("Terminated", "Killed").
no_shell_line() { # NAME
  if grep -E '(^|[: ])(Terminated|Killed|Hangup|Interrupt)' "$console/$1.out" "$console/$1.err"; then
    show "$1"
    fail "$1: a shell's line reached the console"
  fi
}

# The processes of the runs on NODE: everything besides its init and slurmd.
on_node() { # NODE
  [ -n "$("$slurm" procs "$bed" "$1")" ]
}

no_step() { [ -z "$("$slurm" run "$bed" squeue -h -s)" ]; }

# After a run: no step, no process, no folder of it on any node. Folders are
# named after the allocation: JOBS (a pattern) names the runs' ones.
nothing_left() { # WHAT [NODES [JOBS]]
  wait_until 10 no_step || fail "$1: steps are left: $("$slurm" run "$bed" squeue -s)"
  for n in ${2:-node1 node2 node3 node4}; do
    wait_while 5 on_node "$n" || fail "$1: processes are left on $n: $("$slurm" procs "$bed" "$n")"
    left=$(find "$bed/$n/tmp" -maxdepth 1 -name "taskvane-${3:-*}" 2>/dev/null)
    [ -z "$left" ] || fail "$1: $n keeps the run's folder: $left"
  done
}

# How long each part took, for the test's output.
last=$began
took() { # WHAT
  t=$(now)
  echo "$1: $(seconds_between "$last" "$t") s"
  last=$t
}

node_states() { "$slurm" run "$bed" sinfo -h -N -o '%N %T'; }
all_idle() { [ "$(node_states | awk '$2 == "idle"' | wc -l)" -eq 4 ]; }

# The step limit below the batch's need: 10 new-mode jobs make 20 steps, and the
# clean-up 4. Nothing runs, nothing is left on a node.
make_batch limit 10 std.sh std
sed -i '$a MaxStepCount=23' "$bed/slurm.conf"
"$slurm" run "$bed" scontrol reconfigure
run_batch limit
expect_status limit 255
grep -qxF "*** ERROR in main() - this batch needs 24 Slurm steps, and the allocation allows 23 (MaxStepCount) $(printf '\r')" \
  "$console/limit.out" || { show limit; fail "the step limit: no set-up error line"; }
! grep -q '^Running' "$console/limit.out" || { show limit; fail "the step limit: a job ran"; }
for k in 1 2 3 4 5 6 7 8 9 10; do
  [ ! -s "$work/limit/out$k.bin" ] || fail "the step limit: out$k.bin was written"
done
nothing_left "the step limit"
sed -i '/^MaxStepCount=23$/d' "$bed/slurm.conf"
"$slurm" run "$bed" scontrol reconfigure

took "the bed's start, the step limit"

# A program that exits 7 with a word on stderr, among jobs that complete; and two
# batches at once in one allocation, whose classic jobs share a program's name and
# /temp's infile and outfile names.
make_batch seven 1 seven.sh std
for batch in a b; do
  add_jobs $batch 1 24 file.sh file
  add_jobs $batch 25 32 std.sh std
done
# shellcheck disable=SC2016 # for the allocation's shell
cat >"$work/two.sh" <<EOF
cd "$work/seven" && taskvane RUN --slurm --log run.log >"$console/seven.out" 2>"$console/seven.err"
echo \$? >"$console/seven.status"
cd "$work/a" && taskvane RUN --slurm >"$console/a.out" 2>"$console/a.err" &
cd "$work/b" && taskvane RUN --slurm >"$console/b.out" 2>"$console/b.err"
echo \$? >"$console/b.status"
wait \$!
echo \$? >"$console/a.status"
EOF
chmod 755 "$work/two.sh"
(cd "$work" && as_user env PATH="$work/bin:$PATH" TASKVANE_SLURM_ADAPTERS="$work/bin/slurm" \
  salloc -N4 --ntasks-per-node=4 --no-kill /bin/sh "$work/two.sh") >"$console/two.out" 2>&1 ||
  { cat "$console/two.out" >&2; fail "the allocation of the runs at once failed"; }
status=$(cat "$console/seven.status")
expect_status seven 255
printf 'out of seven' >"$scratch/want"
same_bytes "$work/seven/out1.bin" "$scratch/want" "the output of a program that exits 7"
[ "$(awk -F'\t' 'NR == 2 { print $7 " " $8 }' "$work/seven/run.log")" = "7 failed" ] ||
  { cat "$work/seven/run.log" >&2; fail "a program that exits 7: the log does not give status 7"; }
grep -qx "oops: seven" "$console/seven.err" || { show seven; fail "a program that exits 7: its stderr is not on the console"; }
grep -qxF "Job with outfile out1.bin failed.$(printf '\r')" "$work/seven/status.txt" ||
  { cat "$work/seven/status.txt" >&2; fail "a program that exits 7: status.txt does not say the job failed"; }
grep -qF "*** ERROR in job_worker() - job with outfile out1.bin failed at" "$console/seven.out" ||
  { show seven; fail "a program that exits 7: no failed line"; }
! grep -q 'srun' "$console/seven.out" "$console/seven.err" || { show seven; fail "srun's words reached the console"; }
for batch in a b; do
  status=$(cat "$console/$batch.status")
  expect_status "$batch" 1
  k=1
  while [ $k -le 32 ]; do
    check_output "$batch" $k
    k=$((k + 1))
  done
done
nothing_left "runs at once"

took "a program that exits 7, two batches at once"

# --time-limit: the program ends on its node within 2 s of the limit's line.
for stop in time-limit sigint; do
  make_batch "$stop" 1 forever.sh std
  if [ $stop = time-limit ]; then start_run $stop --time-limit 3; else start_run $stop; fi
  master=$(master_of $stop)
  pid_file() { for f in "$bed"/node1/tmp/taskvane-*/temp/pid; do [ -s "$f" ] && return 0; done; return 1; }
  wait_until 60 pid_file || { show $stop; fail "$stop: the program never started on node1"; }
  on_node1() { "$slurm" procs "$bed" node1 | grep -q 'sleep 1000'; }
  on_node1 || fail "$stop: the program does not run on node1"
  if [ $stop = time-limit ]; then
    timed_out() { grep -q 'passed its time limit' "$console/$stop.out"; }
    wait_until 30 timed_out || { show $stop; fail "$stop: no time-limit line"; }
  else
    kill -INT "$master"
  fi
  wait_while 2 on_node1 || fail "$stop: the program still runs on node1 after 2 s"
  end_run
  if [ $stop = time-limit ]; then expect_status $stop 255; else expect_status $stop 130; fi
  no_shell_line $stop
  nothing_left "$stop"
done

took "--time-limit and SIGINT"

# The master killed outright while slow jobs write their outputs, then --resume
# in another allocation: every output is one run's, whole. The last 8 wait for a
# go that comes only after the kill, so the master is still there to be killed.
make_batch resume 24 slow.sh std
add_jobs resume 25 32 resume_gate.sh std
start_run resume --log run.log
master=$(master_of resume)
half_done() { [ "$(grep -c 'completed' "$console/resume.out")" -ge 20 ]; }
wait_until 60 half_done || { show resume; fail "resume: 20 jobs never completed"; }
kill -KILL "$master"
end_run
first=$(sed -n 's/^salloc: Granted job allocation \([0-9]*\)$/\1/p' "$console/resume.err")
wait_until 10 no_step || fail "steps of the killed master are left"
touch "$work/resume/go"
run_batch resume --resume run.log --log run.log
expect_status resume 1
second=$(sed -n 's/^salloc: Granted job allocation \([0-9]*\)$/\1/p' "$console/resume.err")
grep -q 'completed in an earlier run' "$console/resume.out" || { show resume; fail "resume: nothing was taken from the earlier run"; }
k=1
while [ $k -le 32 ]; do
  check_output resume $k 'node[1-4]' "\($first\|$second\)"
  k=$((k + 1))
done
# The killed master's folders stay: nothing of it was left to remove them.
nothing_left "resume" "" "$second-*"
find "$bed"/node*/tmp -maxdepth 1 -name "taskvane-$first-*" -exec rm -rf {} +

took "a killed master, --resume"

# A node set down while a job runs there: its jobs move to the others.
make_batch down 24 marked.sh std
start_run down
running_on_node2() { for f in "$bed"/node2/tmp/taskvane-*/temp/running; do [ -e "$f" ] && return 0; done; return 1; }
wait_until 60 running_on_node2 || { show down; fail "down: no job ran on node2"; }
"$slurm" down "$bed" node2
end_run
expect_status down 1
k=1
while [ $k -le 24 ]; do
  check_output down $k 'node[134]'
  k=$((k + 1))
done
grep -q "host node2 was lost during job" "$console/down.out" || { show down; fail "down: no job was lost on node2"; }
grep -qxF "node2 is not a valid host.$(printf '\r')" "$work/down/status.txt" ||
  { cat "$work/down/status.txt" >&2; fail "down: status.txt does not list node2 as not valid"; }
# A node out of the allocation keeps what its killed steps left; the others none.
nothing_left "down" "node1 node3 node4"
wait_while 5 on_node node2 || fail "down: processes are left on node2: $("$slurm" procs "$bed" node2)"
"$slurm" resume "$bed" node2
rm -rf "$bed"/node2/tmp/taskvane-*
wait_until 30 all_idle || fail "node2 does not come back: $(node_states)"

took "a node set down"

# A node's slurmd killed during a run: its running steps go on, and the node is
# dropped at its next test copy; slurmd started again once it was, and the last
# job held until then, so that the clean-up reaches it.
make_batch killed 48 slow.sh std
add_jobs killed 49 49 gate.sh std
start_run killed
slow_on_node3() { for f in "$bed"/node3/tmp/taskvane-*/temp/slow.sh; do [ -e "$f" ] && return 0; done; return 1; }
wait_until 60 slow_on_node3 || { show killed; fail "killed: no job ran on node3"; }
"$slurm" kill "$bed" node3
refused() { grep -q '^rcp: node3: ' "$console/killed.err"; }
wait_until 60 refused || { show killed; fail "killed: no test copy on node3 failed"; }
"$slurm" restart "$bed" node3
touch "$work/killed/go"
end_run
expect_status killed 1
k=1
while [ $k -le 49 ]; do
  check_output killed $k
  k=$((k + 1))
done
grep -qxF "node3 is not a valid host.$(printf '\r')" "$work/killed/status.txt" ||
  { cat "$work/killed/status.txt" >&2; fail "killed: status.txt does not list node3 as not valid"; }
nothing_left "killed"
took "a slurmd killed"
echo "PASS: RUN --slurm kept its outputs whole through a node down, a slurmd killed, the step limit, a stop, a time limit, a killed master and two batches at once"
