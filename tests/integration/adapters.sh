#!/bin/sh
# The rcp and rsh adapters against real sshd hosts: bytes, modes and exit statuses
# pass unchanged; unreachable hosts, unknown and changed host keys fail even when the
# ssh config would let them pass; the control sockets stay in a private folder.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
start_cluster 2

cd "$work" || exit 1
all_bytes >bytes
t1=$(host_temp node1)

# rsh: standard input, standard output and the exit status pass through.
expect_status 0 "rsh cat" sh -c 'rsh node1 cat <bytes >got'
same_bytes got bytes "the bytes back from rsh node1 cat"
expect_status 7 "rsh exit 7" rsh node1 exit 7

# rcp -a and -b copy bytes unchanged both ways and give the copy the source's mode
# bits, also over an existing file that has others.
for opt in -a -b; do
  cp bytes src$opt
  chmod 600 src$opt
  printf 'older\n' >"$t1/copy$opt"
  chmod 755 "$t1/copy$opt"
  expect_status 0 "rcp $opt to the host" rcp $opt src$opt node1:/temp/copy$opt
  same_bytes "$t1/copy$opt" bytes "the copy rcp $opt made on node1"
  [ "$(stat -c %a "$t1/copy$opt")" = 600 ] || fail "rcp $opt did not keep the mode on node1"
  printf 'older\n' >back$opt
  chmod 644 back$opt
  chmod 751 "$t1/copy$opt"
  expect_status 0 "rcp $opt from the host" rcp $opt node1:/temp/copy$opt back$opt
  same_bytes back$opt bytes "the copy rcp $opt fetched from node1"
  [ "$(stat -c %a back$opt)" = 751 ] || fail "rcp $opt did not keep the mode of node1's file"
done
expect_status 0 "rcp into the folder" rcp -b bytes node1:/temp
same_bytes "$t1/bytes" bytes "the copy rcp made in node1's /temp"

# Hosts that cannot be used.
expect_status fail "rsh to the unreachable host" rsh unreachable true
expect_status fail "rcp to the unreachable host" rcp -b bytes unreachable:/temp
expect_status fail "rcp of a missing file" rcp -b missing node1:/temp
expect_status fail "rcp from a missing file" rcp -b node1:/temp/missing here

# Host keys: an ssh config that would accept an unknown key or a changed one must not
# get its way. "impostor" is node1 under a name whose pinned key is node2's;
# "stranger" is node1 under a name with no pinned key. (Each name has a connection
# of its own, so node1's open connection serves neither: failures.sh checks that.)
node1_address=$(awk '$1 == "Host" { h = $2 } h == "node1" && $1 == "HostName" { print $2 }' "$cdir/ssh_config")
echo "impostor $(cut -d' ' -f1,2 "$cdir/node2/host_key.pub")" >>"$cdir/known_hosts"
cp "$cdir/known_hosts" known_hosts.before
mkdir "$scratch/keys"
{
  printf 'Host impostor\n  HostName %s\n  HostKeyAlias impostor\n  StrictHostKeyChecking no\n' "$node1_address"
  printf 'Host stranger\n  HostName %s\n  HostKeyAlias stranger\n  StrictHostKeyChecking accept-new\n' "$node1_address"
  printf 'Host *\n  UpdateHostKeys yes\n'
  cat "$cdir/ssh_config"
} >"$scratch/loose_config"
for host in impostor stranger; do
  expect_status fail "rsh to $host" env TASKVANE_SSH_CONFIG="$scratch/loose_config" \
    TMPDIR="$scratch/keys" rsh $host touch /temp/ran-$host
  [ ! -e "$t1/ran-$host" ] || fail "rsh ran a command on $host"
  expect_status fail "rcp to $host" env TASKVANE_SSH_CONFIG="$scratch/loose_config" \
    TMPDIR="$scratch/keys" rcp -b bytes $host:/temp/copied-$host
  [ ! -e "$t1/copied-$host" ] || fail "rcp copied to $host"
done
same_bytes "$cdir/known_hosts" known_hosts.before "known_hosts after the refused hosts"

# Usage errors run nothing.
while read -r args; do
  # shellcheck disable=SC2086
  expect_status 2 "$args" $args
done <<'EOF'
rcp -b bytes
rcp -r bytes node1:/temp
rcp bytes node1:/temp
rcp -b -oProxyCommand=x node1:/temp
rcp -b bytes -node1:/temp
rsh node1
rsh -oProxyCommand=x node1 true
EOF

# Multiplexing: on by default, its socket in a private folder below TMPDIR; off with
# TASKVANE_SSH_MUX=0; never in a folder that others may write.
sockets() { find "$1" -type s | wc -l; }
mkdir "$scratch/m1" "$scratch/m2" "$scratch/m3"
expect_status 0 "rsh multiplexed" env TMPDIR="$scratch/m1" rsh node1 true
[ "$(sockets "$scratch/m1")" -eq 1 ] || fail "no control socket below TMPDIR"
[ "$(stat -c %a "$scratch/m1/taskvane-ssh-0")" = 700 ] || fail "the control folder is not private"
expect_status 0 "rcp over the same connection" env TMPDIR="$scratch/m1" rcp -b bytes node1:/temp/mux
[ "$(sockets "$scratch/m1")" -eq 1 ] || fail "rcp did not share rsh's connection"
expect_status 0 "rsh not multiplexed" env TMPDIR="$scratch/m2" TASKVANE_SSH_MUX=0 rsh node1 true
expect_status 0 "rcp not multiplexed" env TMPDIR="$scratch/m2" TASKVANE_SSH_MUX=0 rcp -b bytes node1:/temp
[ "$(sockets "$scratch/m2")" -eq 0 ] || fail "a control socket although TASKVANE_SSH_MUX=0"
mkdir -m 755 "$scratch/m3/taskvane-ssh-0"
expect_status 0 "rsh with a shared control folder" env TMPDIR="$scratch/m3" rsh node1 true
grep -q "not multiplexing" "$scratch/err" || fail "no word about the unsafe control folder"
[ "$(sockets "$scratch/m3")" -eq 0 ] || fail "a control socket in a folder others may read"
echo "PASS: the ssh adapters"
