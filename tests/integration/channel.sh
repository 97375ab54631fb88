#!/bin/sh
# The kept channel to the hosts' agents (TASKVANE_AGENT=1): rsh and rcp through
# it byte for byte, a command's exit status and standard error, a stopped rsh
# ending its command on the host, a host whose cache is mounted noexec going
# the usual way, and RUN in both modes over both.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
start_cluster 2
start_watchdog 240

cd "$work" || exit 1
# node2 cannot run the agent: its cache is on a file system mounted noexec, in
# node2's own mount namespace.
mkdir -m 700 "$cdir/node2/home/.cache"
node2_init=$(cut -d' ' -f1 "/proc/$(cat "$cdir/node2/pid")/task/"*/children)
if ! nsenter -t "$node2_init" -m mount -t tmpfs -o noexec,mode=700 tmpfs \
  "$(getent passwd "${CLUSTER_USER:-root}" | cut -d: -f6)/.cache"; then
  echo "SKIPPED: a noexec file system cannot be mounted in a host's mount namespace here"
  exit 77
fi

# The adapters run by hand need a master that runs: a sleep, ended before RUN.
sleep 600 &
master=$!
pids_to_end=$master
read -r _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ start _ <"/proc/$master/stat"
marker=$master.$start
channels=$scratch/taskvane-ssh-$(id -u)/a-$marker
with_agent() {
  on_master env TASKVANE_AGENT=1 TASKVANE_MASTER="$marker" "$@"
}

all_bytes >in.bin
printf 'no final newline' >>in.bin
printf 'err 1\nerr 2' >expected_err
for host in node1 node2; do
  status=0
  # shellcheck disable=SC2016 # for the host's shell
  with_agent sh -c 'rsh "$1" "cat; printf \"err 1\\nerr 2\" >&2; exit 7" <in.bin' - "$host" \
    >"$scratch/out" 2>"$scratch/err" || status=$?
  [ "$status" -eq 7 ] || { cat "$scratch/err" >&2; fail "rsh $host: exit status $status, expected 7"; }
  same_bytes "$scratch/out" in.bin "rsh $host's standard output"
  same_bytes "$scratch/err" expected_err "rsh $host's standard error"
done
# node1 went through its channel, node2 the usual way, and says why.
ls "$channels"/*.s >/dev/null 2>&1 || fail "no channel's socket in $channels"
find "$cdir/node1/home/.cache/taskvane" -name 'agent-*' -perm -u+x | grep -q . || fail "no agent in node1's cache"
[ "$(find "$channels" -name '*.n' | wc -l)" -eq 1 ] || fail "not exactly node2 fell back"
grep -q 'the agent ended before its hello' "$channels"/*.n || fail "node2's fallback says no reason"
[ -d "$cdir/node1/home/.agent-leases" ] || fail "node1's agent took no lease in its home"

# More than the holder and the agent hold for a reader, both ways at once.
head -c 6000000 /dev/urandom >big.bin
with_agent sh -c 'rsh node1 cat <big.bin' >"$scratch/out" 2>"$scratch/err" ||
  fail "rsh node1 cat of 6 MB failed"
same_bytes "$scratch/out" big.bin "6 MB through rsh node1 cat"

# Copies both ways, their bytes and modes.
chmod 751 in.bin
expect_status 0 "rcp of 6 MB to node1" env TASKVANE_AGENT=1 TASKVANE_MASTER="$marker" \
  rcp -b big.bin node1:/temp/big.bin
expect_status 0 "rcp of 6 MB from node1" env TASKVANE_AGENT=1 TASKVANE_MASTER="$marker" \
  rcp -b node1:/temp/big.bin big-back.bin
same_bytes big-back.bin big.bin "6 MB copied to node1 and back"
for host in node1 node2; do
  expect_status 0 "rcp to $host" env TASKVANE_AGENT=1 TASKVANE_MASTER="$marker" \
    rcp -b in.bin "$host:/temp/copy.bin"
  same_bytes "$(host_temp "$host")/copy.bin" in.bin "the copy on $host"
  [ "$(stat -c %a "$(host_temp "$host")/copy.bin")" = 751 ] || fail "the copy on $host lost its mode"
  expect_status 0 "rcp from $host" env TASKVANE_AGENT=1 TASKVANE_MASTER="$marker" \
    rcp -b "$host:/temp/copy.bin" "back-$host.bin"
  same_bytes "back-$host.bin" in.bin "the copy back from $host"
  [ "$(stat -c %a "back-$host.bin")" = 751 ] || fail "the copy back from $host lost its mode"
done
expect_status 1 "rcp of a missing file" env TASKVANE_AGENT=1 TASKVANE_MASTER="$marker" \
  rcp -b node1:/temp/missing missing.bin
[ ! -e missing.bin ] || fail "a failed copy left a file"

# A stopped rsh ends its command on the host through the channel.
init=$(cut -d' ' -f1 "/proc/$(cat "$cdir/node1/pid")/task/"*/children)
host_proc=/proc/$init/root/proc
on_host() { [ -e "$host_proc/$1" ] && [ "$(cut -d' ' -f3 "$host_proc/$1/stat" 2>/dev/null)" != Z ]; }
agent_on_node1() { grep -qs '^agent-' "$host_proc"/[0-9]*/comm; }
command_started() { [ -e "$(host_temp node1)/pid" ] && [ -s rsh.pid ]; }
# shellcheck disable=SC2016 # the $ signs are for the shells below
with_agent sh -c 'rsh node1 "echo \$\$ >/temp/pid.new && mv /temp/pid.new /temp/pid &&
    echo before >&2 && exec sleep 86400" &
  echo $! >rsh.pid
  s=0
  wait $! || s=$?
  exit $s' >"$scratch/out" 2>"$scratch/err" &
job=$!
pids_to_end="$master $job"
wait_until 30 command_started || fail "the command never started on node1"
pid=$(cat "$(host_temp node1)/pid")
on_host "$pid" || fail "no process $pid on node1 while rsh runs"
kill -s TERM "$(cat rsh.pid)"
status=0
wait $job || status=$?
pids_to_end=$master
[ "$status" -eq 255 ] || fail "a stopped rsh ended with $status"
wait_while 5 on_host "$pid" || fail "the command still runs on node1 after rsh was stopped"
printf 'before\nrsh: node1: stopped by signal 15\n' >expected_err
same_bytes "$scratch/err" expected_err "a stopped rsh's standard error"

# A channel that breaks under a command: 255 and the host's line, and the
# command on the host ends with the agent's input. The name's next command
# starts a holder anew.
node1_base=$(basename "$(ls "$channels"/*.s)" .s)
holder=$(fuser "$channels/$node1_base.c" 2>/dev/null | tr -s ' ' '\n' | grep . | head -1)
[ -n "$holder" ] || fail "no holder keeps node1's claim"
rm -f "$(host_temp node1)/pid" rsh.pid
# shellcheck disable=SC2016 # the $ signs are for the shells below
with_agent sh -c 'rsh node1 "echo \$\$ >/temp/pid.new && mv /temp/pid.new /temp/pid &&
    exec sleep 86400" &
  echo $! >rsh.pid
  s=0
  wait $! || s=$?
  exit $s' >"$scratch/out" 2>"$scratch/err" &
job=$!
pids_to_end="$master $job"
wait_until 30 command_started || fail "the command never started on node1"
pid=$(cat "$(host_temp node1)/pid")
kill -KILL "$holder"
status=0
wait $job || status=$?
pids_to_end=$master
[ "$status" -eq 255 ] || fail "rsh ended with $status when its channel broke"
printf 'rsh: node1: connection lost\n' >expected_err
same_bytes "$scratch/err" expected_err "rsh's standard error when its channel broke"
wait_while 10 on_host "$pid" || fail "the command still runs on node1 after its channel broke"
# The next agent takes the lease only once this one has let go of it.
wait_while 10 agent_on_node1 || fail "the agent outlived its channel on node1"
with_agent env TASKVANE_SSH_SILENCE=3 rsh node1 echo again >"$scratch/out" 2>"$scratch/err" ||
  { cat "$scratch/err" >&2; fail "no command after the break"; }
[ "$(cat "$scratch/out")" = again ] || fail "the command after the break said '$(cat "$scratch/out")'"
[ -S "$channels/$node1_base.s" ] || fail "no new holder after the break"

# A reader slower than TASKVANE_SSH_SILENCE holds the agent's output back: that
# is no silence of the host's. The holder started anew above reads 3 s.
with_agent sh -c 'rsh node1 "head -c 20000000 /dev/zero" | { sleep 6; wc -c; }' \
  >"$scratch/out" 2>"$scratch/err" || { cat "$scratch/err" >&2; fail "a slow reader's rsh failed"; }
[ "$(tr -d ' ' <"$scratch/out")" = 20000000 ] || { cat "$scratch/err" >&2; fail "a slow reader got $(cat "$scratch/out") bytes"; }
[ ! -s "$scratch/err" ] || { cat "$scratch/err" >&2; fail "a slow reader's rsh said something"; }

# RUN in both modes, with a channel to node1 and none to node2. While the
# master above holds node1's lease, node1 is another run's.
printf '#!/bin/sh\nexec cat\n' >echo.sh
printf '#!/bin/sh\ncat /temp/infile >/temp/outfile\n' >classic.sh
chmod 755 echo.sh classic.sh
printf 'node1\nnode2\n' >hostlist.txt
for round in held free; do
  : >joblist.txt
  for k in 1 2 3 4; do
    echo "std echo.sh in.bin out$k.bin" >>joblist.txt
    echo "file classic.sh in.bin classic$k.bin" >>joblist.txt
    printf 'stale\n' >"out$k.bin"
    printf 'stale\n' >"classic$k.bin"
  done
  sessions_before=$(grep -c 'Starting session' "$cdir/node1/sshd.log" || true)
  status=0
  on_master env TASKVANE_AGENT=1 "$taskvane" RUN >"$scratch/out" 2>"$scratch/err" || status=$?
  sessions=$(($(grep -c 'Starting session' "$cdir/node1/sshd.log" || true) - sessions_before))
  if [ $round = held ]; then
    grep -qx "rcp: node1: in use by another taskvane run ($(uname -n) pid $master since .*)" \
      "$scratch/err" || { cat "$scratch/err" >&2; fail "node1 was not in use by the other master"; }
    kill "$master"
    wait "$master" 2>/dev/null || true
    pids_to_end=
    # Its holder goes with it, and its agent, which held the lease, with that.
    wait_while 10 [ -e "$channels/$node1_base.s" ] || fail "the holder outlived its master"
    wait_while 10 agent_on_node1 || fail "the agent outlived its master on node1"
  else
    [ "$status" -eq 1 ] || {
      cat "$scratch/err" >&2
      grep -v -e '^Running' -e ' completed at ' "$scratch/out" >&2 || true
      grep -i -B6 'fail\|not run\|not a valid' status.txt >&2 || true
      fail "RUN: exit status $status, expected 1 (every job completed)"
    }
    # Its test copy and its jobs all went through the one session of its agent
    # (and one that opened the shared connection, if it had closed meanwhile).
    grep -q ' on node1 at ' "$scratch/out" || fail "no job ran on node1"
    [ "$sessions" -le 2 ] || fail "node1 had $sessions sessions in a RUN through its channel"
  fi
  for k in 1 2 3 4; do
    same_bytes "out$k.bin" in.bin "new mode's output $k ($round)"
    same_bytes "classic$k.bin" in.bin "classic mode's output $k ($round)"
  done
done
# node1 went through its channel in the second RUN, and was in use in the first.
all=$scratch/taskvane-ssh-$(id -u)
[ -z "$(find "$all" -name "$node1_base.n")" ] || fail "a RUN found no channel to node1"
[ "$(find "$all" -name "$node1_base.u" | wc -l)" -eq 1 ] || fail "node1 not in use exactly once"
echo "PASS: rsh, rcp and RUN through the agent's channel, and without it"
