#!/bin/sh
# The cap on new connections at once (TASKVANE_SSH_OPENING, 8) is one sshd's, not
# the user's: 12 commands for 12 names of 12 hosts have 12 connections open at
# once, and 12 commands for 12 names of one host address never more than 8.
# Every sshd is frozen first: its kernel still takes a connection in, but no
# banner ever comes, so each ssh holds its connection, and its slot, until its
# ConnectTimeout (5 s). The connections are counted with ss as they stand.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
start_cluster 12
port=$(awk '$1 == "Port" { print $2; exit }' "$cdir/ssh_config")
[ -n "$port" ] || fail "no port in the cluster's ssh config"
k=1
while [ $k -le 12 ]; do
  "$cluster" freeze "$cdir" node$k
  k=$((k + 1))
done
# 12 more names, all of node1's address; they come first, as ssh takes the first
# HostName it finds.
{
  printf 'Host'
  k=1
  while [ $k -le 12 ]; do printf ' same%d' $k; k=$((k + 1)); done
  printf '\n  HostName 127.0.0.11\n  HostKeyAlias node1\n'
  cat "$cdir/ssh_config"
} >"$scratch/ssh_config"

# Established connections to the cluster's port from here, each host's or only
# ADDRESS's.
connections() { # [ADDRESS]
  ss -Htn state established "( dport = :$port )" | awk -v a="${1:-}" '
    { split($4, to, ":"); if (a == "" || to[1] == a) n++ } END { print n + 0 }'
}

# Starts rsh for each NAME at once, and prints the most connections seen at once
# (to ADDRESS, or to any host) until every rsh has ended.
most_at_once() { # ADDRESS NAME...
  address=$1
  shift
  pids=""
  for name in "$@"; do
    TMPDIR=$scratch TASKVANE_SSH_CONFIG=$scratch/ssh_config TASKVANE_SSH_MUX=no \
      "$adapters/rsh" "$name" true </dev/null >/dev/null 2>&1 &
    pids="$pids $!"
  done
  pids_to_end="$pids_to_end $pids"
  most=0
  while :; do
    n=$(connections "$address")
    [ "$n" -le "$most" ] || most=$n
    left=0
    for pid in $pids; do
      if kill -0 "$pid" 2>/dev/null; then left=1; fi
    done
    [ $left -eq 1 ] || break
    short_pause
  done
  for pid in $pids; do wait "$pid" || true; done
  echo "$most"
}

most=$(most_at_once "" node1 node2 node3 node4 node5 node6 node7 node8 node9 node10 node11 node12)
[ "$most" -eq 12 ] || fail "12 names of 12 hosts had $most connections open at once, expected 12"

most=$(most_at_once 127.0.0.11 same1 same2 same3 same4 same5 same6 same7 same8 same9 same10 \
  same11 same12)
[ "$most" -eq 8 ] || fail "12 names of one address had $most connections open at once, expected 8"
echo "PASS"
