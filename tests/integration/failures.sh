#!/bin/sh
# What the adapters say when ssh gives up on a host: one line "rcp: HOST: REASON" or
# "rsh: HOST: REASON", with the host as the command line named it; anything else of
# ssh's passes unchanged. And each host name has a connection of its own, so a name
# for another name's address has its own host key checked even while that other
# name's connection is open.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
start_cluster 2

cd "$work" || exit 1
printf 'bytes\n' >bytes

# The remote command's own standard error and status pass through unchanged.
expect_status 3 "rsh with a message" rsh node1 'echo oops >&2; exit 3'
stderr_is "oops" "rsh with a message"

# Nothing listens there: ssh's reason, the name as given, no address.
while IFS='|' read -r tool args line; do
  # shellcheck disable=SC2086
  expect_status 255 "$tool $args" $tool $args
  stderr_is "$line" "$tool $args"
done <<'END'
rsh|unreachable true|rsh: unreachable: Connection refused
rsh|root@unreachable true|rsh: root@unreachable: Connection refused
rcp|-b bytes unreachable:/temp|rcp: unreachable: Connection refused
rcp|-b unreachable:/temp/outfile out|rcp: unreachable: Connection refused
END

# "nokey" leads to node2's address, and no key is known for that name. A TMPDIR of
# their own: the only control sockets in it are theirs.
node2_address=$(awk '$1 == "Host" { h = $2 } h == "node2" && $1 == "HostName" { print $2 }' "$cdir/ssh_config")
printf 'Host nokey\n  HostName %s\n  HostKeyAlias nokey\n' "$node2_address" >>"$cdir/ssh_config"
cp "$cdir/known_hosts" known_hosts.before
mkdir "$scratch/keys"
sockets() { find "$scratch/keys" -type s | wc -l; }
expect_status 0 "rsh node2" env TMPDIR="$scratch/keys" rsh node2 true
[ "$(sockets)" -eq 1 ] || fail "node2's connection is not open"
expect_status 255 "rsh nokey" env TMPDIR="$scratch/keys" rsh nokey touch /temp/ran
stderr_is "rsh: nokey: Host key verification failed" "rsh nokey"
expect_status 255 "rcp to nokey" env TMPDIR="$scratch/keys" rcp -b bytes nokey:/temp/copied
stderr_is "rcp: nokey: Host key verification failed" "rcp to nokey"
# shellcheck disable=SC2015 # the right side runs exactly when either test fails
[ ! -e "$(host_temp node2)/ran" ] && [ ! -e "$(host_temp node2)/copied" ] ||
  fail "nokey got in over node2's connection"
expect_status 0 "rsh node2 after nokey" env TMPDIR="$scratch/keys" rsh node2 true
[ "$(sockets)" -eq 1 ] || fail "nokey has a connection, or node2 lost its own"
same_bytes "$cdir/known_hosts" known_hosts.before "known_hosts after nokey"

# A host killed under a command. Over a shared connection ssh says nothing (the
# connection's own process writes to no terminal); without one, it gives a reason.
while IFS='|' read -r host mux line; do
  [ "$mux" = 0 ] || expect_status 0 "rsh $host opening its connection" rsh "$host" true
  on_master env TASKVANE_SSH_MUX="$mux" rsh "$host" 'touch /temp/started; exec sleep 600' \
    >"$scratch/out" 2>"$scratch/err" &
  job=$!
  wait_until 30 test -e "$(host_temp "$host")/started" || fail "the command on $host never started"
  "$cluster" kill "$cdir" "$host"
  status=0
  wait $job || status=$?
  [ "$status" -eq 255 ] || fail "rsh $host ended with $status when its host was killed"
  stderr_is "$line" "rsh $host when its host was killed"
done <<'END'
node1|1|rsh: node1: connection lost
node2|0|rsh: node2: Connection closed by remote host
END
echo "PASS: failures name their host; each name has a connection of its own"
