#!/bin/sh
# Hosts behind a ProxyJump host share their connections as direct ones do: the
# master ends what is left of a command's process group after the command, and
# the ssh -W that reaches the jump host must not be of it, or every command logs
# in again. Four jobs of both modes on two hosts behind node1 log in there once per
# name. A jump host that refuses still fails a command with the one line, and
# nothing of ssh's is left behind once a stopped run's connections have lapsed.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
CLUSTER_JUMP=yes start_cluster 3

cd "$work" || exit 1
# node2 and node3 through node1; "far" through the address where nobody listens.
awk '/^Host node[23]$/ { print; print "  ProxyJump node1"; next }
  /^Host \*$/ { printf "Host far\n  HostName 127.0.0.12\n  HostKeyAlias node2\n  ProxyJump unreachable\n" }
  { print }' "$cdir/ssh_config" >"$scratch/jump_config"
behind_jump() {
  on_master env TASKVANE_SSH_CONFIG="$scratch/jump_config" "$@"
}
logins() { # HOST
  grep -c "Accepted publickey for" "$cdir/$1/sshd.log" || true
}

printf '#!/bin/sh\nhostname\nexec cat\n' >echo.sh
printf '#!/bin/sh\n{ hostname; cat /temp/infile; } >/temp/outfile\n' >classic.sh
chmod 755 echo.sh classic.sh
all_bytes >in.bin
cat >joblist.txt <<'EOF'
std echo.sh in.bin out1.bin
file classic.sh in.bin out2.bin
std echo.sh in.bin out3.bin
file classic.sh in.bin out4.bin
EOF
for k in 1 2 3 4; do : >out$k.bin; done
printf 'node2\nnode3\n' >hostlist.txt
status=0
behind_jump "$taskvane" RUN >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" -eq 1 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "exit status $status, expected 1"; }
for k in 1 2 3 4; do
  host=$(head -n 1 out$k.bin)
  case $host in node2 | node3) ;; *) fail "out$k.bin names no host behind the jump: $host" ;; esac
  { echo "$host"; cat in.bin; } >expected
  same_bytes out$k.bin expected "out$k.bin"
done
[ "$(logins node1)" -eq 2 ] ||
  fail "$(logins node1) logins at the jump host for 2 names, expected 2: a connection behind it was not shared"
if [ "$(logins node2)" -ne 1 ] || [ "$(logins node3)" -ne 1 ]; then
  fail "$(logins node2) logins at node2 and $(logins node3) at node3, expected 1 each"
fi

# The jump host refuses: ssh's own words, as for a start dropped before the login.
for tool in "rsh far true" "rcp -b far:/temp/x x" "rcp -b in.bin far:/temp"; do
  # shellcheck disable=SC2086 # one word an argument
  expect_status 255 "$tool" env TASKVANE_SSH_CONFIG="$scratch/jump_config" $tool
  stderr_is "${tool%% *}: far: Connection closed" "$tool through a jump host that refuses"
done

# A run stopped while its job runs.
printf '#!/bin/sh\necho $$ >/temp/pid.new\nmv /temp/pid.new /temp/pid\nexec sleep 86400\n' >forever.sh
chmod 755 forever.sh
printf 'std forever.sh in.bin out1.bin\n' >joblist.txt
printf 'node2\n' >hostlist.txt
# shellcheck disable=SC2016 # for the master's shell
behind_jump sh -c 'echo $$ >master.pid && exec "$0" RUN' "$taskvane" >"$scratch/out" 2>&1 &
pids_to_end=$!
wait_until 30 test -e "$(host_temp node2)/pid" || { cat "$scratch/out" >&2; fail "the job never started"; }
kill -INT "$(cat master.pid)"
wait "$pids_to_end" || true
pids_to_end=
# ssh's processes of this test: the shared connections and their ssh -W.
our_ssh() {
  ps -e -o comm= -o args= | awk -v s="$scratch" '$1 == "ssh" && index($0, s) { n++ } END { exit (n == 0) }'
}
# Their 10 s after the last command, and some.
wait_while 20 our_ssh || {
  ps -e -o pid= -o comm= -o args= | awk -v s="$scratch" '$2 == "ssh" && index($0, s)' >&2
  fail "ssh processes of the stopped run are still there 20 s after it"
}
echo "PASS: connections through a jump host are shared, its refusal is one line, nothing is left"
