#!/bin/sh
# A bed of real OpenSSH hosts behind a network with delay, each in network namespaces
# of its own, for the tests and benches of many hosts. Needs root, openssh-server,
# vde2 (vde_switch, wirefilter, unixcmd) and nftables. See README.md beside it.
#
#   netbed.sh check N                 are this kernel's limits enough for N hosts?
#   netbed.sh start DIR [N]           start hosts node1..nodeN (default 3, at most 250)
#   netbed.sh stop DIR                end everything the bed of DIR made, remove DIR
#   netbed.sh partition DIR HOST      drop every packet to and from HOST
#   netbed.sh heal DIR HOST           undo partition
#   netbed.sh kill DIR HOST           kill HOST's sshd and its sessions
#   netbed.sh restart DIR HOST        start a killed HOST's sshd again
#   netbed.sh freeze DIR HOST         stop every process of HOST, connections left open
#   netbed.sh thaw DIR HOST           undo freeze
#   netbed.sh slow DIR HOST DELAY     set the delay of HOST's link (MS or MS+JITTER)
#   netbed.sh procs DIR HOST          HOST's processes besides its sshd listener
#   netbed.sh master DIR FOLDER CMD...
#                                     run CMD as the master: in the master's network
#                                     namespace, FOLDER on /Taskvane and as the current
#                                     directory, stdin from /dev/null, the adapters of
#                                     TASKVANE_ADAPTERS first on PATH, the bed's ssh config
#   netbed.sh master-procs DIR        processes in the master's network namespace
#
# Environment: NETBED_DELAY (each host link's delay each way, in ms, with jitter after
# a "+": default 20+5), NETBED_USER (login user, default root), NETBED_JUMP (yes: the
# master reaches every host through one more host, "jump", with ProxyJump; its sshd
# keeps OpenSSH's default MaxStartups).
set -eu

adapters=${TASKVANE_ADAPTERS:-}
login_user=${NETBED_USER:-root}
default_delay=${NETBED_DELAY:-20+5}
sshd_bin=/usr/sbin/sshd
max_hosts=250
jump_wanted=${NETBED_JUMP:-no}
# The jump host is host 251: its address and link are made as every host's.
jump_index=251
master_address=198.18.0.1
master_mac=02:54:56:00:00:01
own_net=$(readlink /proc/self/ns/net)
own_pids=$(readlink /proc/self/ns/pid)
# shellcheck source=../../scripts/wait.sh
. "$(dirname "$0")/../../scripts/wait.sh"
# shellcheck source=../cluster/sshd_host.sh
. "$(dirname "$0")/../cluster/sshd_host.sh"

die() {
  echo "netbed: $*" >&2
  exit 1
}

address_of() { echo "198.18.1.$1"; }
mac_of() { printf '02:54:56:01:%02x:%02x\n' $(($1 / 256)) $(($1 % 256)); }

login_home() {
  getent passwd "$login_user" | cut -d: -f6
}

valid_delay() {
  printf '%s\n' "$1" | grep -Eqx '[0-9]{1,5}(\+[0-9]{1,5})?'
}

gone() { # PID -> true when the process has ended (or is only a zombie)
  [ ! -e "/proc/$1" ] || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ]
}

# A process is known by its pid and its start time, so that a pid reused after the
# process ended is never taken for it.
start_time() { # PID
  sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20
}

record() { # FILE PID WHAT
  t=$(start_time "$2")
  [ -n "$t" ] || die "$3 ended at once"
  echo "$2 $t $3" >>"$1"
}

alive() { # PID START_TIME
  [ "$(start_time "$1")" = "$2" ] && ! gone "$1"
}

# Every record of DIR, the bed's own first, then the hosts'.
records() {
  cat "$dir/pids" "$dir"/node*/pids 2>/dev/null || true
}

any_alive() {
  records | {
    found=1
    while read -r pid t _; do
      if alive "$pid" "$t"; then found=0; fi
    done
    return $found
  }
}

# The pid of a daemon from its pid file, which it writes soon after it starts.
daemon_pid() { # PIDFILE WHAT LOG
  wait_until 4 test -s "$1" || {
    sed 's/^/  /' "$3" >&2
    die "$2 did not start"
  }
  cat "$1"
}

# CMD in the network namespace held by the process of PIDFILE; never in the machine's
# own, which a holder has until its unshare has run.
in_net() { # PIDFILE CMD...
  netns=$(net_of "$1")
  shift
  nsenter --net="$netns" "$@"
}

net_of() { # PIDFILE -> the path of the network namespace its holder holds
  p=$(cat "$1")
  ns=$(readlink "/proc/$p/ns/net") || die "the holder of $1 has ended"
  [ "$ns" != "$own_net" ] || die "the holder of $1 has no network namespace of its own"
  echo "/proc/$p/ns/net"
}

# Starts a process that holds a new network namespace; PIDFILE gets its pid once the
# namespace is there.
new_net() { # RECORDS PIDFILE WHAT
  unshare --net sleep infinity </dev/null >/dev/null 2>&1 &
  holder=$!
  record "$1" "$holder" "$3"
  wait_until 4 has_own_net "$holder" || die "$3: no namespace within 4 s"
  echo "$holder" >"$2"
}

has_own_net() { # PID
  [ "$(readlink "/proc/$1/ns/net" 2>/dev/null || echo "$own_net")" != "$own_net" ]
}

# Kernel limits a bed of N hosts needs: each one too low is named with what to raise.
cmd_check() {
  [ $# -eq 1 ] || die "usage: netbed.sh check N"
  n=$1
  short=0
  # The neighbour table is one for all namespaces: the master's static entry per
  # host, one per host for the master, and room for the machine's own.
  need net.ipv4.neigh.default.gc_thresh3 $((2 * n + 256)) "neighbour entries"
  need net.ipv4.neigh.default.gc_thresh2 $((2 * n + 128)) "neighbour entries kept"
  # Every host's tap feeds the one bridge's backlog.
  need net.core.netdev_max_backlog $((n * 8 > 1000 ? n * 8 : 1000)) "packets queued on the bridge"
  need user.max_net_namespaces $((n + 8)) "network namespaces"
  need user.max_mnt_namespaces $((n + 8)) "mount namespaces"
  need user.max_pid_namespaces $((n + 8)) "pid namespaces"
  need kernel.pid_max $((n * 40 + 4096)) "processes: 5 per host and its sessions"
  if [ ! -c /dev/net/tun ]; then
    echo "netbed: /dev/net/tun is missing: modprobe tun" >&2
    short=1
  fi
  [ $short -eq 0 ]
}

need() { # SETTING MINIMUM WHY
  have=$(sysctl -n "$1" 2>/dev/null || echo 0)
  if [ "$have" -lt "$2" ]; then
    echo "netbed: $1 is $have, $n hosts need $2 ($3): sysctl -w $1=$2" >&2
    short=1
  fi
}

# The host's and the master's root: a tmpfs with the machine's top-level folders
# bound in, so that folders of their own (/temp, /Taskvane, /run) are made there and
# never on the machine's own root. /mnt and /media are left out: nothing of a host
# lies there. Runs inside the private mount namespace; $1 is the mount point.
# shellcheck disable=SC2016
make_root='
  r=$1
  mount -t tmpfs -o mode=755 netbed "$r"
  for e in /* /.[!.]*; do
    name=${e#/}
    case $name in proc | run | temp | Taskvane | mnt | media | lost+found) continue ;; esac
    if [ -L "$e" ]; then ln -s "$(readlink "$e")" "$r/$name"
    elif [ -d "$e" ]; then mkdir "$r/$name" && mount --rbind "$e" "$r/$name"
    fi
  done
  mkdir -m 755 "$r/proc" "$r/run" "$r/temp" "$r/Taskvane"
  mount -t tmpfs -o mode=755 netbed-run "$r/run"
  mkdir -m 755 "$r/run/sshd"
'

start_host() { # K
  k=$1
  node=$dir/node$k
  : >"$node/pids"
  new_net "$node/pids" "$node/net.pid" "node$k network"
  # Its link: a hub with a tap in the host's namespace, a wirefilter, and a hub whose
  # tap is a port of the bridge.
  in_net "$node/net.pid" vde_switch -x -n 4 -t eth0 -s "$node/hub" -d -p "$node/hub.pid" \
    </dev/null >"$node/hub.log" 2>&1
  record "$node/pids" "$(daemon_pid "$node/hub.pid" "node$k's hub" "$node/hub.log")" "node$k hub"
  in_net "$dir/bridge.pid" vde_switch -x -n 4 -t "p$k" -s "$node/port" -d -p "$node/port.pid" \
    </dev/null >"$node/port.log" 2>&1
  record "$node/pids" "$(daemon_pid "$node/port.pid" "node$k's port" "$node/port.log")" "node$k port"
  wirefilter -v "$node/hub:$node/port" -d "$default_delay" -M "$node/wire" \
    --daemon --pidfile "$node/wire.pid" </dev/null >"$node/wire.log" 2>&1
  record "$node/pids" "$(daemon_pid "$node/wire.pid" "node$k's wirefilter" "$node/wire.log")" "node$k wire"
  in_net "$dir/bridge.pid" ip -batch - <<EOF
link set p$k master br0
link set p$k up
EOF
  in_net "$node/net.pid" ip -batch - <<EOF
link set lo up
link set eth0 address $(mac_of "$k")
address add $(address_of "$k")/16 dev eth0
link set eth0 up
neighbour replace $master_address lladdr $master_mac dev eth0 nud permanent
EOF
  if [ -f "$dir/jump" ]; then neighbours_of_jump "$k" | in_net "$node/net.pid" ip -batch -; fi

  mkdir -m 700 "$node/root"
  make_host_files "$node" "node$k" "$(address_of "$k"):22" "$login_user" \
    "$dir/client_key.pub" >"$node/known_host"
  if [ "$k" -eq $jump_index ]; then
    # The jump host forwards the master's connections, and keeps sshd's default
    # limit of connections that have not logged in (10:30:100).
    sed -i -e '/^MaxStartups /d' -e 's/^AllowTcpForwarding no$/AllowTcpForwarding yes/' \
      "$node/sshd_config"
  fi
  start_sshd "$k"
}

# sshd is pid 1 of the host's pid namespace: killing unshare (--kill-child) ends
# it and every session.
start_sshd() { # K
  k=$1
  node=$dir/node$k
  # Not through a function: $! must be the pid of unshare itself (nsenter execs it).
  netns=$(net_of "$node/net.pid")
  # shellcheck disable=SC2016
  nsenter --net="$netns" unshare --kill-child --mount --pid --uts --fork --mount-proc \
    sh -c "$make_root"'
      mount -t proc proc "$r/proc" && mount --bind "$2/temp" "$r/temp" &&
      mount --bind "$2/home" "$r$3" && hostname "$4" &&
      exec chroot "$r" "$5" -D -e -f "$2/sshd_config"' \
    host "$node/root" "$node" "$home" "node$k" "$sshd_bin" </dev/null >"$node/sshd.log" 2>&1 &
  record "$node/pids" $! "node$k sshd"
  echo $! >"$node/pid"
}

# The static neighbour entries between the jump host and host K: the host's one
# for the jump, or the jump's one for every host.
neighbours_of_jump() { # K
  if [ "$1" -eq $jump_index ]; then
    j=1
    while [ $j -le "$(cat "$dir/hosts")" ]; do
      echo "neighbour replace $(address_of $j) lladdr $(mac_of $j) dev eth0 nud permanent"
      j=$((j + 1))
    done
  else
    echo "neighbour replace $(address_of $jump_index) lladdr $(mac_of $jump_index) dev eth0 nud permanent"
  fi
}

# The client's config (on standard input) with hosts 1..N behind the jump host,
# named "jump".
behind_jump() { # N
  awk -v n="$1" -v jump="$(address_of $jump_index)" -v alias="node$jump_index" '
    /^Host node[0-9]+$/ { print; if (substr($2, 5) + 0 <= n) print "  ProxyJump jump"; next }
    /^Host \*$/ { printf "Host jump\n  HostName %s\n  HostKeyAlias %s\n", jump, alias }
    { print }'
}

# True once host K listens; ends the script when the host has ended instead.
host_listens() { # K
  node=$dir/node$1
  [ -n "$(in_net "$node/net.pid" ss -Hltn "sport = :22")" ] && return 0
  if gone "$(cat "$node/pid")"; then
    sed 's/^/  /' "$node/sshd.log" >&2
    die "node$1 did not start"
  fi
  return 1
}

wait_listening() { # K
  wait_until 20 host_listens "$1" || die "node$1 did not listen within 20 s"
}

cmd_start() {
  [ $# -ge 1 ] || die "usage: netbed.sh start DIR [N]"
  dir=$1
  n=${2:-3}
  case $n in '' | *[!0-9]*) die "N must be a number of hosts" ;; esac
  if [ "$n" -lt 1 ] || [ "$n" -gt $max_hosts ]; then die "N must be 1..$max_hosts"; fi
  [ "$(id -u)" -eq 0 ] || die "needs root"
  valid_delay "$default_delay" || die "NETBED_DELAY must be MS or MS+JITTER, not $default_delay"
  case $jump_wanted in yes | no) ;; *) die "NETBED_JUMP must be yes or no, not $jump_wanted" ;; esac
  for tool in "$sshd_bin" vde_switch wirefilter unixcmd nft ip ss nsenter unshare; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/packages.sh: netbed_packages)"
  done
  if [ -e "$dir" ]; then
    if [ -f "$dir/.netbed" ] && any_alive; then
      die "a bed is running in $dir: stop it first (netbed.sh stop $dir)"
    fi
    die "$dir exists already"
  fi
  # In a subshell: the check sets n.
  (cmd_check $((n + 1))) || die "this kernel's limits are too low for $n hosts (see above)"
  home=$(login_home)
  [ -d "${home:-}" ] || die "no home directory for $login_user"
  mkdir -m 700 "$dir"
  dir=$(cd "$dir" && pwd -P)
  case $dir in
    /mnt/* | /media/* | /run/* | "$(cd "$home" && pwd -P)"/*)
      rmdir "$dir"
      die "$dir lies where the hosts do not see it (their home, /run, /mnt, /media): choose a folder under /tmp"
      ;;
  esac
  : >"$dir/.netbed"
  : >"$dir/pids"
  echo "$n" >"$dir/hosts"
  if [ "$jump_wanted" = yes ]; then : >"$dir/jump"; fi
  # Whatever fails from here on, leave nothing running behind.
  trap 'cmd_stop "$dir"' EXIT
  trap 'exit 1' INT TERM HUP

  new_net "$dir/pids" "$dir/bridge.pid" "bridge network"
  new_net "$dir/pids" "$dir/master.pid" "master network"
  in_net "$dir/bridge.pid" ip -batch - <<EOF
link set lo up
link add br0 type bridge
link set br0 type bridge ageing_time 100000
link set br0 up
link add m0 type veth peer name eth0
link set m0 master br0
link set m0 up
link set eth0 netns $(cat "$dir/master.pid")
EOF
  {
    echo "link set lo up"
    echo "link set eth0 address $master_mac"
    echo "address add $master_address/16 dev eth0"
    echo "link set eth0 up"
    k=1
    while [ $k -le "$n" ]; do
      echo "neighbour replace $(address_of $k) lladdr $(mac_of $k) dev eth0 nud permanent"
      k=$((k + 1))
    done
    if [ -f "$dir/jump" ]; then
      echo "neighbour replace $(address_of $jump_index) lladdr $(mac_of $jump_index) dev eth0 nud permanent"
    fi
  } | in_net "$dir/master.pid" ip -batch -

  ssh-keygen -q -t ed25519 -N '' -C taskvane-netbed -f "$dir/client_key"
  mkdir -m 700 "$dir/master_home" "$dir/master_root"
  k=1
  while [ $k -le "$n" ]; do
    mkdir -m 700 "$dir/node$k"
    k=$((k + 1))
  done
  if [ -f "$dir/jump" ]; then mkdir -m 700 "$dir/node$jump_index"; fi
  # Hosts start 10 at a time; each keeps its records in its own folder. The jump
  # host with the first of them.
  k=1
  while [ $k -le "$n" ]; do
    group=""
    if [ $k -eq 1 ] && [ -f "$dir/jump" ]; then
      (start_host $jump_index) &
      group=$!
    fi
    j=$k
    while [ $j -le "$n" ] && [ $j -lt $((k + 10)) ]; do
      (start_host $j) &
      group="$group $!"
      j=$((j + 1))
    done
    failed=0
    for p in $group; do wait "$p" || failed=1; done
    [ $failed -eq 0 ] || die "a host did not start (see above)"
    k=$j
  done
  cat "$dir"/node*/known_host >"$dir/known_hosts"
  # An address on the bed where no host answers: a connection to it waits.
  if [ -f "$dir/jump" ]; then
    client_ssh_config "$dir" "$n" 198.18.2.1 22 "$login_user" | behind_jump "$n" >"$dir/ssh_config"
    wait_listening $jump_index
  else
    client_ssh_config "$dir" "$n" 198.18.2.1 22 "$login_user" >"$dir/ssh_config"
  fi
  k=1
  while [ $k -le "$n" ]; do
    wait_listening $k
    k=$((k + 1))
  done
  trap - EXIT INT TERM HUP
}

# Ends every recorded process that still is the one recorded, and waits until all
# have gone: the namespaces, taps, bridge and rules go with the last of them.
cmd_stop() {
  [ $# -eq 1 ] || die "usage: netbed.sh stop DIR"
  dir=$1
  [ -f "$dir/.netbed" ] || die "$dir is not a bed folder"
  records | while read -r pid t _; do
    if alive "$pid" "$t"; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
  wait_while 10 any_alive || die "some processes of $dir do not end: $(records)"
  # The homes hold the link "c:" -> "/": rm removes links, it never follows them.
  rm -rf -- "$dir"
}

# By the host's last record, not its pid alone: a busy machine soon gives a dead
# host's pid to another process.
sshd_running() { # NODE_DIR
  # shellcheck disable=SC2046 # pid and start time
  set -- $(grep ' sshd$' "$1/pids" | tail -n 1)
  [ $# -ge 2 ] && alive "$1" "$2"
}

host_dir() { # HOST -> the host's folder; dies when DIR has no such host
  k=${1#node}
  [ -f "$dir/node$k/pid" ] || die "no host $1 in $dir"
  echo "$dir/node$k"
}

# The pid of HOST's sshd, pid 1 of its namespace.
host_init() { # NODE_DIR
  init=$(cat "/proc/$(cat "$1/pid")/task/"*/children 2>/dev/null | cut -d' ' -f1)
  [ -n "$init" ] || die "${1##*/} is not running"
  echo "$init"
}

# The pid namespace of HOST's processes; never the machine's own, so that a fault
# never reaches a process outside the host.
host_pids() { # NODE_DIR
  init=$(host_init "$1")
  ns=$(readlink "/proc/$init/ns/pid") || die "${1##*/} is not running"
  if [ -z "$ns" ] || [ "$ns" = "$own_pids" ]; then die "${1##*/} has no pid namespace of its own"; fi
  echo "$ns"
}

# The pids of the processes in namespace NS ("pid:[INODE]" or "net:[INODE]").
pids_in() { # pidns|netns NS
  inode=${2#*[}
  inode=${inode%]}
  ps -e -o pid= -o "$1=" | awk -v ns="$inode" '$2 == ns { print $1 }'
}

signal_host() { # NODE_DIR SIGNAL
  ns=$(host_pids "$1")
  if [ -z "$ns" ] || [ "$ns" = "$own_pids" ]; then die "no pid namespace for ${1##*/}"; fi
  # Twice: a process forked while the first pass ran is caught by the second.
  for _ in 1 2; do
    # shellcheck disable=SC2046 # one word per pid
    kill "-$2" $(pids_in pidns "$ns") 2>/dev/null || true
  done
}

cmd_host() { # COMMAND DIR HOST [ARG]
  what=$1
  dir=$2
  node=$(host_dir "$3")
  case $what in
    partition)
      in_net "$node/net.pid" nft -f - <<'EOF'
table inet netbed {
  chain in { type filter hook input priority -300; policy accept; iifname != "lo" drop; }
  chain out { type filter hook output priority -300; policy accept; oifname != "lo" drop; }
}
EOF
      ;;
    heal) in_net "$node/net.pid" nft delete table inet netbed 2>/dev/null || true ;;
    kill)
      # Never a pid that another process has taken since.
      if sshd_running "$node"; then kill -KILL "$(cat "$node/pid")" 2>/dev/null || true; fi
      wait_while 10 sshd_running "$node" || die "${node##*/} does not stop"
      ;;
    restart)
      ! sshd_running "$node" || die "${node##*/} is running"
      home=$(login_home)
      start_sshd "${node##*/node}"
      wait_listening "${node##*/node}"
      ;;
    freeze) signal_host "$node" STOP ;;
    thaw) signal_host "$node" CONT ;;
    slow)
      valid_delay "${4:-}" || die "usage: netbed.sh slow DIR HOST MS[+JITTER]"
      unixcmd -f /etc/vde2/vdecmd -s "$node/wire" "delay $4" >/dev/null 2>&1 || true
      unixcmd -f /etc/vde2/vdecmd -s "$node/wire" showinfo 2>/dev/null |
        grep -q "Delay  L->R ${4%%+*}+" || die "the wirefilter of ${node##*/} did not take delay $4"
      ;;
    procs)
      ns=$(host_pids "$node")
      init=$(host_init "$node")
      for p in $(pids_in pidns "$ns"); do
        [ "$p" = "$init" ] || echo "$p $(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline")"
      done
      ;;
  esac
}

cmd_master_procs() {
  [ $# -eq 1 ] || die "usage: netbed.sh master-procs DIR"
  dir=$1
  [ -f "$dir/master.pid" ] || die "$dir is not a running bed"
  holder=$(cat "$dir/master.pid")
  ns=$(readlink "/proc/$holder/ns/net")
  if [ -z "$ns" ] || [ "$ns" = "$own_net" ]; then die "$dir has no master namespace of its own"; fi
  for p in $(pids_in netns "$ns"); do
    [ "$p" = "$holder" ] || echo "$p $(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline")"
  done
}

cmd_master() {
  [ $# -ge 3 ] || die "usage: netbed.sh master DIR FOLDER CMD..."
  dir=$1
  folder=$(cd "$2" && pwd -P)
  shift 2
  [ -f "$dir/ssh_config" ] || die "$dir is not a running bed"
  home=$(login_home)
  # The master's root shows the machine's folders (the checkout, its build, the
  # adapters), the work folder on /Taskvane, and an empty ~/.ssh: ssh takes all it
  # needs from the bed's config.
  # shellcheck disable=SC2016
  env -u SSH_AUTH_SOCK PATH="${adapters:+$adapters:}$PATH" TASKVANE_SSH_CONFIG="$dir/ssh_config" \
    nsenter --net="/proc/$(cat "$dir/master.pid")/ns/net" unshare --mount \
    sh -c "$make_root"'
      mount --rbind /proc "$r/proc" && mount --bind "$2" "$r/Taskvane" &&
      { [ ! -d "$r$3/.ssh" ] || mount --bind "$4" "$r$3/.ssh"; } &&
      shift 4 && exec chroot "$r" sh -c '\''cd /Taskvane && exec "$@"'\'' master "$@"' \
    master "$dir/master_root" "$folder" "$home" "$dir/master_home" "$@" </dev/null
}

[ $# -ge 1 ] || die "usage: netbed.sh check|start|stop|partition|heal|kill|restart|freeze|thaw|slow|procs|master|master-procs ..."
command=$1
shift
case $command in
  check) cmd_check "$@" ;;
  start) cmd_start "$@" ;;
  stop) cmd_stop "$@" ;;
  partition | heal | kill | restart | freeze | thaw | procs)
    [ $# -eq 2 ] || die "usage: netbed.sh $command DIR HOST"
    cmd_host "$command" "$@"
    ;;
  slow)
    [ $# -eq 3 ] || die "usage: netbed.sh slow DIR HOST MS[+JITTER]"
    cmd_host slow "$@"
    ;;
  master) cmd_master "$@" ;;
  master-procs) cmd_master_procs "$@" ;;
  *) die "unknown command $command" ;;
esac
