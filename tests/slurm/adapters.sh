#!/bin/sh
# The Slurm adapters (libexec/taskvane/slurm/rcp and rsh) on the bed, as its user
# who is not root, in an allocation made with --no-kill: binary files without a
# final newline up to a node's /temp and back byte for byte, the mode kept, the
# command in the run's folder ("c:/temp/PROG") as the user's own uid; a command's
# exit status 7 and its stderr passed through, nothing of srun's; two masters'
# /temp apart; a node that cannot make the user namespace (an unshare that fails)
# and TASKVANE_SLURM_TEMP=site; rsh stopped by SIGTERM or SIGINT: the program is gone from
# its node within 2 s, and no line of a shell's; a node set down under a step:
# 255 and srun's words; the clean-up ends the processes an rsh killed outright
# with its srun left, and removes one run's folder and no other's.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

adapters=${TASKVANE_ADAPTERS:?TASKVANE_ADAPTERS names the folder of the built adapters}/slurm
if [ ! -x "$adapters/rsh" ] || [ ! -x "$adapters/rcp" ]; then fail "no Slurm adapters in $adapters"; fi
start_bed 4
user=$(cat "$bed/user")
uid=$(id -u "$user")

work=$bed/home/adapters
mkdir -p "$work/bin" "$work/nouserns"
cp "$adapters/rcp" "$adapters/rsh" "$work/bin/"
cp "$(dirname "$0")/../../scripts/wait.sh" "$work/"
unended_bytes >"$work/in.bin"
# Larger than any pipe's buffer, and than what the adapter holds back.
head -c 3000000 /dev/urandom >"$work/big.bin"
{ printf 'master a\n'; unended_bytes; } >"$work/a.bin"
{ printf 'master b\n'; unended_bytes; } >"$work/b.bin"
printf '#!/bin/sh\nprintf "prog ran"\n' >"$work/prog"
chmod 750 "$work/prog"
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' \
  >"$work/nouserns/unshare"
chmod 755 "$work/nouserns/unshare"
cat >"$work/alloc.sh" <<'EOF'
set -u
. ./wait.sh
PATH=$PWD/bin:$PATH
export TASKVANE_MASTER=4242.111
other=4243.222
# First, in the background: the step that node4, set down under it, fails.
rsh node4 'echo started >/temp/started; exec sleep 60' >down.out 2>down.err &
down=$!

rcp --taskvane-adapter >probe.txt 2>&1; echo $? >>probe.txt
rcp -b in.bin node1:/temp 2>up.err; echo $? >up.status
rcp -a prog node1:/temp/prog 2>>up.err; echo $? >>up.status
rsh node1 'cat c:/temp/in.bin' >cat.bin 2>cat.err; echo $? >cat.status
rsh node1 'cp /temp/in.bin /temp/out.bin && id -u && stat -c %a /temp/prog && c:/temp/prog' \
  >ids.txt 2>ids.err; echo $? >>ids.txt
rcp -b node1:/temp/out.bin down.bin 2>dl.err; echo $? >dl.status
rcp -b big.bin node2:/temp/big.bin && rcp -b node2:/temp/big.bin big-back.bin 2>big.err
echo $? >big.status
rcp -b node1:/temp/missing missing.bin 2>missing.err; echo $? >missing.status

rsh node2 'echo to stderr >&2; printf out; exit 7' >seven.out 2>seven.err; echo $? >seven.status

rcp -b a.bin node2:/temp/x && TASKVANE_MASTER=$other rcp -b b.bin node2:/temp/x
rsh node2 'cat /temp/x' >xa.bin && TASKVANE_MASTER=$other rsh node2 'cat /temp/x' >xb.bin
echo $? >x.status

PATH=$PWD/nouserns:$PATH rsh node3 true 2>nouserns.err; echo $? >nouserns.status
PATH=$PWD/nouserns:$PATH TASKVANE_SLURM_TEMP=site rsh node3 'readlink c:' >site.txt 2>&1
echo $? >>site.txt
env -u TASKVANE_MASTER rsh node3 true 2>nomaster.err; echo $? >nomaster.status

# Stopped by SIGTERM or SIGINT: rsh ends, and so does its program on the node.
asleep() { srun --jobid="$SLURM_JOB_ID" --overlap -N1 -n1 -w node3 pgrep -x -u "$(id -u)" sleep >/dev/null 2>&1; }
for sig in TERM INT; do
  rsh node3 "echo started >/temp/sleeping-$sig; exec sleep 1000" >"$sig.out" 2>"$sig.err" &
  stopped=$!
  sleeping() { rsh node3 "[ -e /temp/sleeping-$sig ]"; }
  wait_until 30 sleeping || echo "never started" >"$sig.err"
  kill -$sig $stopped
  wait $stopped; echo $? >"$sig.status"
  if wait_while 2 asleep; then echo gone >"$sig-gone.txt"; else echo running >"$sig-gone.txt"; fi
done

wait $down; echo $? >down.status

# rsh killed outright with its srun: the step's processes go on, until the
# clean-up ends them.
rsh node1 'echo started >/temp/killed; exec sleep 1000' >/dev/null 2>&1 &
killed=$!
started() { rsh node1 '[ -e /temp/killed ]'; }
wait_until 30 started || echo "never started" >killed.txt
pkill -KILL -P $killed
kill -KILL $killed
wait $killed

# One run's folder goes, the other's stays until its own clean-up.
for n in node1 node2 node3; do rsh --taskvane-clean $n; echo "$n $?"; done >clean.txt 2>&1
srun --jobid="$SLURM_JOB_ID" --overlap -N1 -n1 -w node2 ls /tmp >after-a.txt
asleep1() { srun --jobid="$SLURM_JOB_ID" --overlap -N1 -n1 -w node1 pgrep -x -u "$(id -u)" sleep >/dev/null 2>&1; }
if asleep1; then echo running >>killed.txt; else echo gone >>killed.txt; fi
TASKVANE_MASTER=$other rsh --taskvane-clean node2 >>clean.txt 2>&1; echo "other $?" >>clean.txt
for n in node1 node2 node3; do srun --jobid="$SLURM_JOB_ID" --overlap -N1 -n1 -w $n ls /tmp; done \
  >after.txt
echo "$SLURM_JOB_ID" >job.txt
EOF
chown -R "$user:" "$work"

(cd "$work" && as_user salloc -N4 --ntasks-per-node=4 --no-kill /bin/sh alloc.sh) \
  >"$scratch/salloc.out" 2>"$scratch/salloc.err" &
salloc=$!
pids_to_end=$salloc
started_on_node4() {
  for f in "$bed"/node4/tmp/taskvane-*-4242.111/temp/started; do [ -e "$f" ] && return 0; done
  return 1
}
wait_until 60 started_on_node4 || fail "the step on node4 never started"
"$slurm" down "$bed" node4
status=0
wait $salloc || status=$?
pids_to_end=""
[ $status -eq 0 ] || { cat "$scratch/salloc.err" >&2; fail "salloc ended with $status"; }

cd "$work"
show() { # FILE...: for a failure's message
  for f in "$@"; do echo "--- $f:" >&2; cat "$f" >&2; done
}
printf 'taskvane-adapter 1 TASKVANE_HOME\n0\n' >"$scratch/want-probe"
same_bytes probe.txt "$scratch/want-probe" "rcp --taskvane-adapter"
[ "$(cat up.status)" = "0
0" ] || { show up.err; fail "the uploads ended with $(cat up.status)"; }
[ "$(cat cat.status)" = 0 ] || { show cat.err; fail "rsh cat c:/temp/in.bin ended with $(cat cat.status)"; }
same_bytes cat.bin in.bin "the uploaded file, read by the command as c:/temp/in.bin"
printf '%s\n750\nprog ran0\n' "$uid" >"$scratch/want-ids"
same_bytes ids.txt "$scratch/want-ids" "the command's uid, the mode kept and c:/temp/prog run"
[ "$(cat dl.status)" = 0 ] || { show dl.err; fail "the download ended with $(cat dl.status)"; }
same_bytes down.bin in.bin "the downloaded file"
[ "$(cat big.status)" = 0 ] || { show big.err; fail "the copies of 3 MB ended with $(cat big.status)"; }
same_bytes big-back.bin big.bin "3 MB up to a node and back"
if [ "$(cat missing.status)" = 0 ] || [ -e missing.bin ]; then
  fail "the download of a missing file: status $(cat missing.status), or a file was made"
fi
[ -z "$(find . -name '.*rcp*')" ] || fail "a temporary file is left: $(find . -name '.*rcp*')"

[ "$(cat seven.status)" = 7 ] || { show seven.err; fail "a command that exits 7: rsh ended with $(cat seven.status)"; }
[ "$(cat seven.out)" = out ] || fail "a command that exits 7: stdout $(od -c seven.out)"
printf 'to stderr\n' >"$scratch/want-seven"
same_bytes seven.err "$scratch/want-seven" "a command's stderr, without srun's words"

[ "$(cat x.status)" = 0 ] || fail "two masters' copies failed"
same_bytes xa.bin a.bin "the first master's /temp/x"
same_bytes xb.bin b.bin "the second master's /temp/x"

[ "$(cat nouserns.status)" = 255 ] || { show nouserns.err; fail "a node without user namespaces: rsh ended with $(cat nouserns.status)"; }
printf '%s\n' "rsh: node3: cannot make a user namespace for the run's /temp (user namespaces are off: kernel.unprivileged_userns_clone, user.max_user_namespaces; or unshare has no --map-user); TASKVANE_SLURM_TEMP=site uses the node's own /temp" \
  >"$scratch/want-nouserns"
same_bytes nouserns.err "$scratch/want-nouserns" "the line of a node without user namespaces"
printf '/\n0\n' >"$scratch/want-site"
same_bytes site.txt "$scratch/want-site" "TASKVANE_SLURM_TEMP=site: c: in the run's folder, no namespace"
if [ "$(cat nomaster.status)" != 2 ] || ! grep -q '^rsh: TASKVANE_MASTER is not set' nomaster.err; then
  show nomaster.err
  fail "rsh without TASKVANE_MASTER: $(cat nomaster.status)"
fi

for sig in TERM:15 INT:2; do
  number=${sig#*:}
  sig=${sig%:*}
  [ "$(cat "$sig-gone.txt")" = gone ] || fail "rsh stopped by SIG$sig: its program still runs on node3 after 2 s"
  [ "$(cat "$sig.status")" != 0 ] || fail "rsh stopped by SIG$sig ended with 0"
  printf 'rsh: node3: stopped by signal %s\n' "$number" >"$scratch/want-$sig"
  same_bytes "$sig.err" "$scratch/want-$sig" "rsh's stderr once stopped by SIG$sig (no line of a shell's or srun's)"
done

[ "$(cat down.status)" = 255 ] || { show down.err; fail "node4 set down under a step: rsh ended with $(cat down.status)"; }
printf 'rsh: node4: srun: error: Node failure on node4\n' >"$scratch/want-down"
same_bytes down.err "$scratch/want-down" "the line of a node set down under a step"

[ "$(cat killed.txt)" = gone ] || fail "an rsh killed with its srun: the program on node1 outlived the clean-up ($(cat killed.txt))"
printf 'node1 0\nnode2 0\nnode3 0\nother 0\n' >"$scratch/want-clean"
same_bytes clean.txt "$scratch/want-clean" "the clean-ups"
job=$(cat job.txt)
if ! grep -qx "taskvane-$job-4243.222" after-a.txt || grep -q "taskvane-$job-4242.111" after-a.txt; then
  show after-a.txt
  fail "one master's clean-up on node2 took the other's folder, or left its own"
fi
! grep -q taskvane- after.txt || { show after.txt; fail "folders are left on the nodes"; }

# The step whose srun was killed ends once the clean-up ended its processes.
no_step() { [ -z "$("$slurm" run "$bed" squeue -h -s)" ]; }
wait_until 10 no_step || fail "steps are left: $("$slurm" run "$bed" squeue -s)"
echo "the Slurm adapters passed"
