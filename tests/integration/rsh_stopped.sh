#!/bin/sh
# rsh told to stop (SIGTERM, SIGINT), with and without a shared connection: the
# command on the host ends too, what it wrote on standard error passes, and then
# comes the one line "rsh: HOST: stopped by signal N".
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
start_cluster 1

cd "$work" || exit 1
init=$(cut -d' ' -f1 "/proc/$(cat "$cdir/node1/pid")/task/"*/children)
[ -n "$init" ] || fail "node1 is not running"
host_proc=/proc/$init/root/proc
on_host() { # PID: true while node1 has that process, and it is no zombie
  [ -e "$host_proc/$1" ] && [ "$(cut -d' ' -f3 "$host_proc/$1/stat" 2>/dev/null)" != Z ]
}
# The command runs on node1, and rsh's pid is known.
command_started() { [ -e "$(host_temp node1)/pid" ] && [ -s rsh.pid ]; }

while read -r mux sig number; do
  rm -f "$(host_temp node1)/pid" rsh.pid
  # shellcheck disable=SC2016 # the $ signs are for the shells below
  on_master env TASKVANE_SSH_MUX="$mux" sh -c 'rsh node1 "echo \$\$ >/temp/pid.new &&
      mv /temp/pid.new /temp/pid && echo before >&2 && exec sleep 86400" &
    echo $! >rsh.pid
    s=0
    wait $! || s=$?
    exit $s' >"$scratch/out" 2>"$scratch/err" &
  job=$!
  pids_to_end=$job
  wait_until 30 command_started || fail "the command never started on node1"
  pid=$(cat "$(host_temp node1)/pid")
  on_host "$pid" || fail "no process $pid on node1 while rsh runs"
  kill -s "$sig" "$(cat rsh.pid)"
  status=0
  wait $job || status=$?
  pids_to_end=
  [ "$status" -eq 255 ] || fail "rsh (sharing $mux) ended with $status when told to stop with $sig"
  wait_while 5 on_host "$pid" ||
    fail "the command still runs on node1 after rsh (sharing $mux) got $sig"
  printf 'before\nrsh: node1: stopped by signal %s\n' "$number" >expected_err
  same_bytes "$scratch/err" expected_err "rsh's standard error after $sig (sharing $mux)"
done <<'END'
1 TERM 15
0 INT 2
END
echo "PASS: rsh told to stop ends its command on the host"
