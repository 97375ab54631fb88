#!/bin/sh
# The adapters with PuTTY's plink as their client (TASKVANE_SSH_CLIENT=plink),
# against real sshd hosts, each host a saved session of its name (address, port,
# user, a .ppk key, its host key as SSHManualHostKeys): bytes and statuses pass
# unchanged, a command's own status 1 is not taken for plink's, a host that cannot
# be used gives 255 and ssh's reason, a stopped rsh ends its command on the host,
# one login per name with sharing and one per command without, and no plink is
# left once the upstreams have lingered.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
# Before CTest's TIMEOUT of 300 s, so that a hang still stops the hosts.
start_watchdog 240
if ! command -v plink >/dev/null || ! command -v puttygen >/dev/null; then
  echo "FAIL: plink and puttygen are missing: install putty-tools (scripts/test does)" >&2
  exit 1
fi
start_cluster 3

cd "$work" || exit 1
port=$(cat "$cdir/port")
address() { # NAME -> the address of the cluster's ssh_config for NAME
  awk -v n="$1" '$1 == "Host" { h = $2 } h == n && $1 == "HostName" { print $2 }' "$cdir/ssh_config"
}
# plink's saved sessions and key in a home of the test's own.
home=$scratch/home
mkdir -p "$home/.putty/sessions"
puttygen "$cdir/client_key" -O private -o "$home/key.ppk"
session() { # NAME ADDRESS [HOST_KEY_PUB]
  {
    printf 'HostName=%s\nPortNumber=%s\nUserName=root\nProtocol=ssh\nPublicKeyFile=%s\n' \
      "$2" "$port" "$home/key.ppk"
    [ -z "${3:-}" ] || printf 'SSHManualHostKeys=%s\n' "$(cut -d' ' -f2 "$3")"
  } >"$home/.putty/sessions/$1"
}
session node1 "$(address node1)" "$cdir/node1/host_key.pub"
session node2 "$(address node2)" "$cdir/node2/host_key.pub"
# node3's address, and none of the names above leads there: PuTTY shares one
# upstream per user, address and port, over which no key would be checked.
session impostor "$(address node3)" "$cdir/node1/host_key.pub"
session stranger "$(address node3)"
session unreachable "$(address unreachable)"

# The master with plink, its /tmp a folder of the scratch one: plink's sharing
# sockets go into /tmp/putty-connshare.USER whatever TMPDIR says. The scratch
# folder, the adapters and the binary are bound back in at their places, as a
# checkout may be below /tmp too.
mkdir -m 1777 "$scratch/tmp"
mkdir "$scratch/keep" "$scratch/keep/adapters" "$scratch/keep/bin"
plink_master() { # CMD...
  # shellcheck disable=SC2016 # for the shell below
  on_master env HOME="$home" TASKVANE_SSH_CLIENT=plink sh -c '
    mount --bind "$1" /Taskvane && mount --bind "$2" /Taskvane/keep/adapters &&
    mount --bind "$3" /Taskvane/keep/bin && mount --bind /Taskvane/tmp /tmp &&
    mkdir -p "$1" "$2" "$3" && mount --bind /Taskvane "$1" &&
    mount --bind /Taskvane/keep/adapters "$2" && mount --bind /Taskvane/keep/bin "$3" &&
    mount --bind "$1/work" /Taskvane && cd /Taskvane && shift 3 && exec "$@"' \
    plink "$scratch" "$adapters" "$(dirname "$taskvane")" "$@"
}
expect_plink() { # WANT WHAT CMD...
  want=$1 what=$2
  shift 2
  got=0
  plink_master "$@" >"$scratch/out" 2>"$scratch/err" || got=$?
  [ "$got" -eq "$want" ] || {
    cat "$scratch/out" >&2
    cat "$scratch/err" >&2
    fail "$what: exit status $got, expected $want"
  }
}
logins() { # HOST -> the logins its sshd has taken so far
  grep -c '^Accepted publickey' "$cdir/$1/sshd.log" || true
}
# A plink of this test still runs: its environment holds the test's home.
plink_left() {
  for p in /proc/[0-9]*; do
    case $(cat "$p/comm" 2>/dev/null) in
      plink) tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "HOME=$home" && return 0 ;;
    esac
  done
  return 1
}

all_bytes >bytes
t1=$(host_temp node1)
for mux in 1 0; do
  before1=$(logins node1) before2=$(logins node2)
  # A copy and a run, both ways, byte-exact; a command's own status 1 is its own.
  expect_plink 0 "rcp to node1 (sharing $mux)" env TASKVANE_SSH_MUX=$mux rcp -b bytes node1:/temp/b
  same_bytes "$t1/b" bytes "the copy rcp made on node1 (sharing $mux)"
  expect_plink 0 "rcp from node1 (sharing $mux)" env TASKVANE_SSH_MUX=$mux rcp -a node1:/temp/b back
  same_bytes back bytes "the copy rcp fetched from node1 (sharing $mux)"
  expect_plink 0 "rsh cat (sharing $mux)" env TASKVANE_SSH_MUX=$mux sh -c 'rsh node1 cat <bytes >got'
  same_bytes got bytes "the bytes back from rsh node1 cat (sharing $mux)"
  expect_plink 1 "rsh exit 1 (sharing $mux)" env TASKVANE_SSH_MUX=$mux rsh node1 'echo mine >&2; exit 1'
  printf 'mine\n' >expected_err
  same_bytes "$scratch/err" expected_err "rsh exit 1's standard error (sharing $mux)"
  expect_plink 1 "rcp from a missing file (sharing $mux)" \
    env TASKVANE_SSH_MUX=$mux rcp -b node1:/temp/missing here
  stderr_is "rcp: /temp/missing: not a regular file" "rcp from a missing file (sharing $mux)"
  # Eight commands for node2 at once, after one for node1.
  # shellcheck disable=SC2016 # for the shell below
  expect_plink 0 "eight rsh for node2 (sharing $mux)" env TASKVANE_SSH_MUX=$mux sh -c '
    for i in 1 2 3 4 5 6 7 8; do rsh node2 "echo \$\$" >"n$i" & done; s=0
    for i in 1 2 3 4 5 6 7 8; do wait %$i || s=1; done; exit $s'
  want1=5 want2=8
  [ "$mux" = 0 ] || want1=1 want2=1
  [ $(($(logins node1) - before1)) -eq $want1 ] ||
    fail "node1 took $(($(logins node1) - before1)) logins for 5 commands, expected $want1 (sharing $mux)"
  [ $(($(logins node2) - before2)) -eq $want2 ] ||
    fail "node2 took $(($(logins node2) - before2)) logins for 8 commands, expected $want2 (sharing $mux)"
done
# A RUN with plink: six jobs on two hosts and an unreachable one, whose job moves.
printf '#!/bin/sh\nexec cat\n' >cat.sh
chmod 755 cat.sh
for k in 1 2 3 4 5 6; do
  echo "std cat.sh bytes out$k.bin"
  printf 'stale\r\n' >out$k.bin
done >joblist.txt
printf 'node1\nunreachable\nnode2\n' >hostlist.txt
# 1: every valid job completed.
expect_plink 1 "RUN with plink" "$taskvane" RUN
for k in 1 2 3 4 5 6; do same_bytes out$k.bin bytes "out$k.bin of the RUN with plink"; done
wait_while 15 plink_left || fail "a plink still runs 15 s after the last command"

# Hosts that cannot be used: 255 and the one line, with ssh's reason.
while read -r mux tool host reason; do
  case $tool in
    rsh) set -- rsh "$host" touch /temp/ran ;;
    *) set -- rcp -b bytes "$host:/temp/" ;;
  esac
  expect_plink 255 "$tool to $host (sharing $mux)" env TASKVANE_SSH_MUX="$mux" "$@"
  stderr_is "$tool: $host: $reason" "$tool to $host (sharing $mux)"
done <<'END'
1 rsh unreachable Connection refused
0 rcp unreachable Connection refused
1 rsh impostor Host key verification failed
0 rsh impostor Host key verification failed
1 rcp stranger Host key verification failed
0 rsh stranger Host key verification failed
1 rsh nowhere.invalid Could not resolve hostname
END
# Four at once: those that waited for the first one's upstream fail with its reason.
# shellcheck disable=SC2016 # for the shell below
expect_plink 0 "four rsh for impostor at once" sh -c '
  for i in 1 2 3 4; do rsh impostor touch /temp/ran 2>"e$i" & done; s=0
  for i in 1 2 3 4; do wait %$i; [ $? -eq 255 ] || s=1; done; exit $s'
for i in 1 2 3 4; do
  cp "e$i" "$scratch/err"
  stderr_is "rsh: impostor: Host key verification failed" "rsh $i of four to impostor"
done
[ ! -e "$(host_temp node3)/ran" ] || fail "a command ran on node3 under a name with a wrong host key"

# A stopped rsh ends its command on the host, over a second, short plink.
init=$(cut -d' ' -f1 "/proc/$(cat "$cdir/node1/pid")/task/"*/children)
host_proc=/proc/$init/root/proc
on_host() { [ -e "$host_proc/$1" ] && [ "$(cut -d' ' -f3 "$host_proc/$1/stat" 2>/dev/null)" != Z ]; }
command_started() { [ -e "$t1/pid" ] && [ -s rsh.pid ]; }
for mux in 1 0; do
  rm -f "$t1/pid" rsh.pid
  # shellcheck disable=SC2016 # for the shells below
  plink_master env TASKVANE_SSH_MUX="$mux" sh -c 'rsh node1 "echo \$\$ >/temp/pid.new &&
      mv /temp/pid.new /temp/pid && exec sleep 86400" & echo $! >rsh.pid
    s=0; wait $! || s=$?; exit $s' >"$scratch/out" 2>"$scratch/err" &
  job=$!
  pids_to_end=$job
  wait_until 30 command_started || fail "the command never started on node1 (sharing $mux)"
  pid=$(cat "$t1/pid")
  kill -TERM "$(cat rsh.pid)"
  status=0
  wait $job || status=$?
  pids_to_end=
  [ "$status" -eq 255 ] || fail "a stopped rsh ended with $status (sharing $mux)"
  stderr_is "rsh: node1: stopped by signal 15" "a stopped rsh (sharing $mux)"
  wait_while 5 on_host "$pid" || fail "the command still runs on node1 after rsh stopped (sharing $mux)"
done
wait_while 15 plink_left || fail "a plink still runs 15 s after the last command"
echo "PASS: the adapters with plink"
