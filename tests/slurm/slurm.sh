#!/bin/sh
# A real Slurm cluster on this one machine: a controller and nodes of Debian's
# slurmctld and slurmd, each node in network, UTS, mount and pid namespaces of its
# own, with a private munge. Needs root and the packages of slurm_packages in
# scripts/packages.sh. Nothing of the machine's own /etc/slurm or /etc/munge is read
# or changed. See README.md beside it.
#
#   slurm.sh start DIR [N]          start the controller and nodes node1..nodeN
#                                   (default 4, of 4 CPUs each); DIR must not exist
#   slurm.sh stop DIR               end everything the bed of DIR made, remove DIR
#   slurm.sh run DIR CMD...         run a client (salloc, srun, squeue, scontrol...)
#                                   as root, where the bed's clients run
#   slurm.sh user DIR CMD...        the same as the bed's user, who is not root
#   slurm.sh down DIR NODE          scontrol update state=down for NODE
#   slurm.sh resume DIR NODE        scontrol update state=resume for NODE
#   slurm.sh kill DIR NODE          kill NODE's slurmd (its running steps go on)
#   slurm.sh restart DIR NODE       start a killed NODE's slurmd again
#   slurm.sh procs DIR NODE         NODE's processes besides its init and slurmd
#   slurm.sh on DIR NODE CMD...     run CMD as root in NODE's namespaces
#
# Environment: SLURM_BED_USER (the user the jobs run as, made when missing; default
# tvslurm), SLURM_BED_CONF (lines added to slurm.conf, e.g. "MaxStepCount=50").
set -eu

bed_user=${SLURM_BED_USER:-tvslurm}
extra_conf=${SLURM_BED_CONF:-}
max_nodes=200
ctl_address=198.19.0.1
own_net=$(readlink /proc/self/ns/net)
own_pids=$(readlink /proc/self/ns/pid)
# "exec" where a client is what this script is run for.
client_exec=""
# shellcheck source=../../scripts/wait.sh
. "$(dirname "$0")/../../scripts/wait.sh"

die() {
  echo "slurm-bed: $*" >&2
  exit 1
}

address_of() { echo "198.19.1.$1"; }

gone() { # PID -> true when the process has ended (or is only a zombie)
  [ ! -e "/proc/$1" ] || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ]
}

# A process is known by its pid and its start time, so that a pid reused after the
# process ended is never taken for it.
start_time() { # PID
  sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20
}

record() { # PID WHAT
  t=$(start_time "$1")
  [ -n "$t" ] || die "$2 ended at once"
  echo "$1 $t $2" >>"$dir/pids"
}

alive() { # PID START_TIME
  [ "$(start_time "$1")" = "$2" ] && ! gone "$1"
}

any_alive() {
  while read -r pid t _; do
    if alive "$pid" "$t"; then return 0; fi
  done <"$dir/pids"
  return 1
}

# The pid of the live process recorded as WHAT, or nothing.
recorded() { # WHAT
  while read -r pid t what; do
    if [ "$what" = "$1" ] && alive "$pid" "$t"; then
      echo "$pid"
      return 0
    fi
  done <"$dir/pids"
}

# Starts a process that holds a new network namespace, recorded as WHAT.
new_net() { # WHAT
  unshare --net sleep infinity </dev/null >/dev/null 2>&1 &
  holder=$!
  record "$holder" "$1"
  wait_until 4 has_own_net "$holder" || die "$1: no namespace within 4 s"
}

has_own_net() { # PID
  [ "$(readlink "/proc/$1/ns/net" 2>/dev/null || echo "$own_net")" != "$own_net" ]
}

# The network namespace of the holder recorded as WHAT; never the machine's own.
net_of() { # WHAT
  p=$(recorded "$1")
  [ -n "$p" ] || die "$1 is not running"
  has_own_net "$p" || die "$1 has no network namespace of its own"
  echo "/proc/$p/ns/net"
}

# The pids of the processes in namespace NS ("pid:[INODE]" or "net:[INODE]").
pids_in() { # pidns|netns NS
  inode=${2#*[}
  inode=${inode%]}
  ps -e -o pid= -o "$1=" | awk -v ns="$inode" '$2 == ns { print $1 }'
}

user_id() { id -u "$bed_user"; }

# The bed's user: made when missing, with its home in DIR (the nodes see DIR, as a
# cluster's nodes see a shared home).
# A user that exists is taken only when a bed made it (its comment says so): the
# home of no other user is changed.
user_comment="Taskvane Slurm bed"
make_user() {
  if ! id "$bed_user" >/dev/null 2>&1; then
    useradd --user-group --no-create-home --home-dir "$dir/home" --shell /bin/sh \
      --comment "$user_comment" "$bed_user" || die "cannot make the user $bed_user"
  fi
  [ "$(getent passwd "$bed_user" | cut -d: -f5)" = "$user_comment" ] ||
    die "the user $bed_user was not made by a bed: SLURM_BED_USER must name a user that does not exist"
  [ "$(user_id)" -ne 0 ] || die "$bed_user is root: SLURM_BED_USER must name another user"
  if [ "$(getent passwd "$bed_user" | cut -d: -f6)" != "$dir/home" ]; then
    usermod --home "$dir/home" "$bed_user" || die "cannot set the home of $bed_user"
  fi
  mkdir -m 755 "$dir/home"
  chown "$bed_user:" "$dir/home"
}

# Runs CMD... as the bed's user, with its own HOME, USER and LOGNAME.
as_user() { # CMD...
  env HOME="$(getent passwd "$bed_user" | cut -d: -f6)" USER="$bed_user" LOGNAME="$bed_user" \
    setpriv --reuid="$(user_id)" --regid="$(id -g "$bed_user")" --init-groups "$@"
}

# The steps run as the user and make namespaces of their own: without unprivileged
# user namespaces the bed would test another path.
check_user_namespaces() {
  f=/proc/sys/kernel/unprivileged_userns_clone
  if [ -f $f ] && [ "$(cat $f)" = 0 ]; then
    die "unprivileged user namespaces are off: sysctl -w kernel.unprivileged_userns_clone=1"
  fi
  [ "$(sysctl -n user.max_user_namespaces 2>/dev/null || echo 1)" -gt 0 ] ||
    die "user namespaces are off: sysctl -w user.max_user_namespaces=10000"
  f=/proc/sys/kernel/apparmor_restrict_unprivileged_userns
  if [ -f $f ] && [ "$(cat $f)" = 1 ]; then
    die "AppArmor keeps users from making user namespaces: sysctl -w kernel.apparmor_restrict_unprivileged_userns=0"
  fi
}

# On a node, as a step would: in the node's root too, for a chroot (a bed started
# in one) forbids user namespaces.
check_node_user_namespaces() { # K
  nsenter --target="$(node_init "$1")" --net --uts --mount --pid --root --wd env HOME="$dir/home" \
    setpriv --reuid="$(user_id)" --regid="$(id -g "$bed_user")" --init-groups \
    unshare --user --map-user="$(user_id)" --map-group="$(id -g "$bed_user")" --mount true \
    2>"$dir/userns.log" || {
    sed 's/^/  /' "$dir/userns.log" >&2
    die "$bed_user cannot make a user namespace with a mount namespace on node$1 (unshare --user --map-user)"
  }
  rm -f "$dir/userns.log"
}

write_conf() { # N
  cat >"$dir/slurm.conf" <<EOF
ClusterName=taskvane
SlurmctldHost=ctl($ctl_address)
SlurmctldPort=6817
SlurmdPort=6818
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/ctl/state
SlurmctldPidFile=$dir/ctl/slurmctld.pid
SlurmctldLogFile=$dir/ctl/slurmctld.log
SlurmdSpoolDir=$dir/%n/spool
SlurmdPidFile=$dir/%n/slurmd.pid
SlurmdLogFile=$dir/%n/slurmd.log
SlurmdParameters=config_overrides
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
SwitchType=switch/none
ReturnToService=1
SlurmdTimeout=20
KillWait=2
MinJobAge=5
InactiveLimit=0
MailProg=/bin/true
EOF
  k=1
  while [ "$k" -le "$1" ]; do
    echo "NodeName=node$k NodeAddr=$(address_of "$k") NodeHostname=node$k CPUs=4 State=UNKNOWN"
    k=$((k + 1))
  done >>"$dir/slurm.conf"
  echo "PartitionName=bed Nodes=node[1-$1] Default=YES MaxTime=INFINITE State=UP" >>"$dir/slurm.conf"
  if [ -n "$extra_conf" ]; then printf '%s\n' "$extra_conf" >>"$dir/slurm.conf"; fi
  chmod 644 "$dir/slurm.conf"
  {
    echo "127.0.0.1 localhost"
    echo "$ctl_address ctl"
    k=1
    while [ "$k" -le "$1" ]; do
      echo "$(address_of "$k") node$k"
      k=$((k + 1))
    done
  } >"$dir/hosts"
  chmod 644 "$dir/hosts"
}

start_munge() {
  mkdir -m 755 "$dir/munge"
  if command -v mungekey >/dev/null; then
    mungekey --create --keyfile="$dir/munge/munge.key" >/dev/null 2>&1 ||
      die "mungekey could not make a key"
  else
    dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 2>/dev/null
  fi
  chmod 600 "$dir/munge/munge.key"
  # Not through in_net: $! must be munged itself (nsenter execs it).
  netns=$(net_of ctl-net)
  nsenter --net="$netns" munged --foreground --socket="$dir/munge/munge.socket" \
    --key-file="$dir/munge/munge.key" --pid-file="$dir/munge/munged.pid" \
    --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/munged.seed" \
    </dev/null >"$dir/munge/out.log" 2>&1 &
  record $! munged
  wait_until 10 munge_answers || {
    sed 's/^/  /' "$dir/munge/out.log" "$dir/munge/munged.log" >&2 2>/dev/null
    die "munged did not start"
  }
}

munge_answers() {
  [ -n "$(recorded munged)" ] || {
    sed 's/^/  /' "$dir/munge/out.log" "$dir/munge/munged.log" >&2 2>/dev/null
    die "munged ended"
  }
  munge --socket="$dir/munge/munge.socket" -n 2>/dev/null | unmunge --socket="$dir/munge/munge.socket" >/dev/null 2>&1
}

# CMD... in the network namespace of the holder recorded as WHAT.
in_net() { # WHAT CMD...
  netns=$(net_of "$1")
  shift
  nsenter --net="$netns" "$@"
}

# The controller: its own UTS namespace (slurmctld runs only on the host that
# SlurmctldHost names) and mount namespace (the bed's /etc/hosts).
start_controller() {
  mkdir -m 755 "$dir/ctl" "$dir/ctl/state"
  netns=$(net_of ctl-net)
  # shellcheck disable=SC2016
  nsenter --net="$netns" unshare --uts --mount sh -c \
    'hostname ctl && mount --bind "$1/hosts" /etc/hosts && exec slurmctld -D -f "$1/slurm.conf"' \
    ctl "$dir" </dev/null >"$dir/ctl/out.log" 2>&1 &
  record $! slurmctld
}

start_node() { # K
  k=$1
  node=$dir/node$k
  mkdir -m 755 "$node" "$node/spool"
  mkdir -m 1777 "$node/tmp"
  new_net "node$k-net"
  holder=$(recorded "node$k-net")
  in_net ctl-net ip link add "v$k" type veth peer name eth0 netns "$holder"
  in_net ctl-net ip -batch - <<EOF
link set v$k master br0
link set v$k up
EOF
  in_net "node$k-net" ip -batch - <<EOF
link set lo up
address add $(address_of "$k")/16 dev eth0
link set eth0 up
EOF
  netns=$(net_of "node$k-net")
  # The node's init is a shell (pid 1 of its pid namespace) that reaps the steps'
  # orphans and outlives slurmd, so that a killed slurmd leaves its steps running.
  # Killing unshare (--kill-child) ends the init and with it every process of the node.
  # shellcheck disable=SC2016
  nsenter --net="$netns" unshare --kill-child --mount --pid --uts --fork --mount-proc sh -c '
    mount --bind "$1/node$2/tmp" /tmp && mount --bind "$1/hosts" /etc/hosts &&
      hostname "node$2" && cd / || exit 1
    '"$run_slurmd"'
    sleep infinity &
    wait' node "$dir" "$k" </dev/null >"$node/out.log" 2>&1 &
  record $! "node$k"
}

# slurmd in the background, in the node's namespaces; $1 is DIR and $2 the node's
# number. It logs to nodeK/slurmd.log, and to nodeK/out.log what it says before.
# shellcheck disable=SC2016
run_slurmd='slurmd -D -N "node$2" -f "$1/slurm.conf" </dev/null >>"$1/node$2/out.log" 2>&1 &'

slurmd_listens() { # K
  in_net "node$1-net" ss -Hltn "sport = :6818" | grep -q .
}

# The state of every node, as sinfo gives it: "NAME STATE" lines.
node_states() {
  cmd_run "$dir" sinfo -h -N -o '%N %T' 2>/dev/null
}

all_idle() { # N
  [ "$(node_states | awk '$2 == "idle"' | wc -l)" -eq "$1" ] && return 0
  [ -n "$(recorded slurmctld)" ] || {
    sed 's/^/  /' "$dir/ctl/out.log" "$dir/ctl/slurmctld.log" >&2 2>/dev/null
    die "slurmctld ended"
  }
  return 1
}

cmd_start() {
  if [ $# -lt 1 ] || [ $# -gt 2 ]; then die "usage: slurm.sh start DIR [N]"; fi
  dir=$1
  n=${2:-4}
  case $n in '' | *[!0-9]*) die "N must be a number of nodes" ;; esac
  if [ "$n" -lt 1 ] || [ "$n" -gt $max_nodes ]; then die "N must be 1..$max_nodes"; fi
  [ "$(id -u)" -eq 0 ] || die "needs root"
  for tool in slurmctld slurmd slurmstepd munged munge unmunge sinfo scontrol; do
    command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin command -v "$tool" >/dev/null ||
      die "$tool is missing (scripts/packages.sh: slurm_packages)"
  done
  for tool in ip nsenter unshare setpriv useradd; do
    command -v "$tool" >/dev/null || die "$tool is missing"
  done
  if [ -e "$dir" ]; then
    if [ -f "$dir/.slurmbed" ] && any_alive; then
      die "a bed is running in $dir: stop it first (slurm.sh stop $dir)"
    fi
    die "$dir exists already"
  fi
  parent=$(cd "$(dirname "$dir")" && pwd -P) || die "no folder $(dirname "$dir")"
  # Every node has a /tmp of its own, bound over the machine's: a DIR below /tmp
  # would be hidden from the nodes, which read their config, spool and munge there.
  case $parent/ in
    /tmp/*) die "$dir lies in /tmp, which every node replaces by its own: choose a folder outside it (under /var/tmp)" ;;
  esac
  mkdir -m 755 "$dir"
  dir=$parent/$(basename "$dir")
  : >"$dir/.slurmbed"
  : >"$dir/pids"
  echo "$n" >"$dir/nodes"
  # Whatever fails from here on, leave nothing running behind.
  trap 'cmd_stop "$dir"' EXIT
  trap 'exit 1' INT TERM HUP
  make_user
  echo "$bed_user" >"$dir/user"
  check_user_namespaces
  write_conf "$n"
  as_user test -r "$dir/slurm.conf" ||
    die "$bed_user cannot read $dir/slurm.conf: every folder above $dir must be open to others (chmod o+x)"

  new_net ctl-net
  in_net ctl-net ip -batch - <<EOF
link set lo up
link add br0 type bridge
link set br0 up
address add $ctl_address/16 dev br0
EOF
  start_munge
  start_controller
  k=1
  while [ "$k" -le "$n" ]; do
    start_node "$k"
    k=$((k + 1))
  done
  check_node_user_namespaces 1
  wait_until 60 all_idle "$n" || {
    node_states | sed 's/^/  /' >&2
    die "not every node was idle within 60 s (logs: $dir/ctl/slurmctld.log, $dir/nodeK/slurmd.log)"
  }
  trap - EXIT INT TERM HUP
}

# Sets dir to DIR's absolute path: the clients may change their folder.
use_bed() { # DIR
  [ -f "$1/.slurmbed" ] || die "$1 is not a Slurm bed folder"
  dir=$(cd "$1" && pwd -P)
}

# Every process of the bed, as "PID START_TIME" lines: the recorded ones still
# alive, and every process in one of the bed's network namespaces (the clients
# left running in the controller's, every process of a node).
bed_processes() {
  inodes=""
  while read -r pid t what; do
    alive "$pid" "$t" || continue
    echo "$pid $t"
    case $what in
      *-net)
        ns=$(readlink "/proc/$pid/ns/net" 2>/dev/null) || continue
        [ "$ns" = "$own_net" ] || inodes="$inodes ${ns#net:}"
        ;;
    esac
  done <"$dir/pids"
  [ -n "$inodes" ] || return 0
  for p in $(ps -e -o pid= -o netns= | awk -v list="$inodes" '
    BEGIN { n = split(list, a, " "); for (i = 1; i <= n; i++) { gsub(/[][]/, "", a[i]); ns[a[i]] = 1 } }
    $2 in ns { print $1 }'); do
    echo "$p $(start_time "$p")"
  done
}

any_left() { # FILE of "PID START_TIME" lines
  while read -r pid t; do
    if alive "$pid" "$t"; then return 0; fi
  done <"$1"
  return 1
}

# Ends every process of the bed and waits until all have gone: the namespaces,
# veth pairs, bridge and mounts go with the last of their processes.
cmd_stop() {
  [ $# -eq 1 ] || die "usage: slurm.sh stop DIR"
  use_bed "$1"
  # Twice: a process forked while the first pass ran is caught by the second.
  : >"$dir/stopping"
  for _ in 1 2; do
    bed_processes >>"$dir/stopping"
    while read -r pid t; do
      if alive "$pid" "$t"; then kill -KILL "$pid" 2>/dev/null || true; fi
    done <"$dir/stopping"
  done
  wait_while 10 any_left "$dir/stopping" ||
    die "some processes of $dir do not end: $(while read -r pid t; do if alive "$pid" "$t"; then echo "$pid"; fi; done <"$dir/stopping")"
  rm -rf -- "$dir"
}

# Runs CMD... where the bed's clients run: in the controller's network namespace,
# with the bed's /etc/hosts and SLURM_CONF, in the current directory. From the
# command line this script becomes CMD (every step execs), so that a signal to
# its pid reaches CMD.
cmd_run() { # DIR CMD...
  use_bed "$1"
  shift
  netns=$(net_of ctl-net)
  # shellcheck disable=SC2016
  $client_exec env SLURM_CONF="$dir/slurm.conf" nsenter --net="$netns" unshare --mount sh -c \
    'mount --bind "$1/hosts" /etc/hosts && shift && exec "$@"' client "$dir" "$@"
}

cmd_user() { # DIR CMD...
  use_bed "$1"
  shift
  bed_user=$(cat "$dir/user")
  # As as_user, but once cmd_run has made the mounts, which need root.
  cmd_run "$dir" env HOME="$(getent passwd "$bed_user" | cut -d: -f6)" USER="$bed_user" \
    LOGNAME="$bed_user" setpriv --reuid="$(user_id)" --regid="$(id -g "$bed_user")" --init-groups "$@"
}

node_number() { # NODE -> K; dies when DIR has no such node
  k=${1#node}
  case $k in '' | *[!0-9]*) die "no node $1 in $dir" ;; esac
  [ -d "$dir/node$k" ] || die "no node $1 in $dir"
  echo "$k"
}

# The pid of NODE's init (pid 1 of its pid namespace), seen from here.
node_init() { # K
  p=$(recorded "node$1")
  [ -n "$p" ] || die "node$1 is not running"
  init=$(cut -d' ' -f1 "/proc/$p/task/$p/children" 2>/dev/null)
  [ -n "$init" ] || die "node$1 is not running"
  ns=$(readlink "/proc/$init/ns/pid")
  if [ -z "$ns" ] || [ "$ns" = "$own_pids" ]; then die "node$1 has no pid namespace of its own"; fi
  echo "$init"
}

# NODE's slurmd, seen from here; nothing when it is not running.
node_slurmd() { # K
  ns=$(readlink "/proc/$(node_init "$1")/ns/pid")
  for p in $(pids_in pidns "$ns"); do
    if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = slurmd ]; then echo "$p"; fi
  done
}

slurmd_gone() { # K
  [ -z "$(node_slurmd "$1")" ]
}

cmd_node() { # COMMAND DIR NODE [CMD...]
  what=$1
  use_bed "$2"
  k=$(node_number "$3")
  shift 3
  case $what in
    down) cmd_run "$dir" scontrol update nodename="node$k" state=down reason="slurm.sh down" ;;
    resume) cmd_run "$dir" scontrol update nodename="node$k" state=resume ;;
    kill)
      for p in $(node_slurmd "$k"); do kill -KILL "$p" 2>/dev/null || true; done
      wait_until 10 slurmd_gone "$k" || die "the slurmd of node$k does not end"
      ;;
    restart)
      slurmd_gone "$k" || die "the slurmd of node$k is running"
      # The init of the node's pid namespace takes the new slurmd as its child.
      nsenter --target="$(node_init "$k")" --net --uts --mount --pid --root --wd sh -c "$run_slurmd" \
        restart "$dir" "$k"
      wait_until 10 slurmd_listens "$k" || die "the slurmd of node$k did not start (see $dir/node$k/out.log)"
      ;;
    procs)
      init=$(node_init "$k")
      ns=$(readlink "/proc/$init/ns/pid")
      for p in $(pids_in pidns "$ns"); do
        [ "$p" != "$init" ] || continue
        case $(cat "/proc/$p/comm" 2>/dev/null) in slurmd) continue ;; esac
        # The init's own sleep, which keeps it waiting.
        if [ "$(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline")" = "sleep infinity " ] &&
          [ "$(cut -d' ' -f4 "/proc/$p/stat" 2>/dev/null)" = "$init" ]; then
          continue
        fi
        echo "$p $(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline")"
      done
      ;;
    on)
      [ $# -ge 1 ] || die "usage: slurm.sh on DIR NODE CMD..."
      nsenter --target="$(node_init "$k")" --net --uts --mount --pid --root --wd "$@"
      ;;
  esac
}

[ $# -ge 1 ] || die "usage: slurm.sh start|stop|run|user|down|resume|kill|restart|procs|on DIR ..."
command=$1
shift
case $command in
  start) cmd_start "$@" ;;
  stop) cmd_stop "$@" ;;
  run | user)
    [ $# -ge 2 ] || die "usage: slurm.sh $command DIR CMD..."
    client_exec="exec"
    "cmd_$command" "$@"
    ;;
  down | resume | kill | restart | procs)
    [ $# -eq 2 ] || die "usage: slurm.sh $command DIR NODE"
    cmd_node "$command" "$@"
    ;;
  on)
    [ $# -ge 3 ] || die "usage: slurm.sh on DIR NODE CMD..."
    cmd_node on "$@"
    ;;
  *) die "unknown command $command" ;;
esac
