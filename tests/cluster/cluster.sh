#!/bin/sh
# A cluster of real OpenSSH hosts on this one machine, for the integration tests, the
# demo and the bench. Needs root and the openssh-server package (its sshd binary only:
# no system sshd is used or started).
#
#   cluster.sh start DIR [N]          start hosts node1..nodeN (default 3); DIR must not exist
#   cluster.sh stop DIR               stop every host of DIR by pid and remove DIR
#   cluster.sh kill DIR HOST          kill one host at once, its sessions with it
#   cluster.sh freeze DIR HOST        stop every process of one host, connections left open
#   cluster.sh master DIR FOLDER [--in CWD] CMD...
#                                     run CMD as the master would run: in its own mount
#                                     namespace, FOLDER bound on /Taskvane and the current
#                                     directory (with --in, CWD is the current directory
#                                     instead: a master outside /Taskvane), standard input
#                                     from /dev/null, the ssh adapters of TASKVANE_ADAPTERS
#                                     first on PATH, using the cluster's ssh config
#
# Each host is an sshd on its own loopback address, in its own mount, pid and UTS
# namespace (hostname nodeK), with its own /temp and its own home directory bound over
# the login user's home: the real home is never read or written. That home holds only
# what ssh needs and the link "c:" -> "/", so that "c:/temp/PROG" names /temp/PROG.
# DIR also gets a client key, a known_hosts file pinning every host key, and an ssh
# client config "ssh_config" naming node1..nodeN and "unreachable", an address where
# nothing listens.
#
# The master sees the machine's own file system, the login user's home included (a
# checkout, its build and its adapters may well be there), except ~/.ssh, which an
# empty folder of DIR hides: ssh reads its keys, known hosts and config there, and
# the cluster's ssh config names all ssh needs, so nothing of the user's own is used.
# DIR itself must lie outside the login user's home, which the hosts do not see.
#
# Environment: CLUSTER_PORT, the first port of the range of 100 where the cluster
# takes the first one that is free, so that clusters side by side each find one
# (default 2222); CLUSTER_USER (login user, default root); CLUSTER_JUMP=yes lets node1
# forward connections, so that the others can be reached through it (ProxyJump).
set -eu

# The folder of the built rcp and rsh (BUILD/libexec/taskvane), put first on the
# master's PATH when given.
adapters=${TASKVANE_ADAPTERS:-}
login_user=${CLUSTER_USER:-root}
jump_wanted=${CLUSTER_JUMP:-no}
sshd_bin=/usr/sbin/sshd
# shellcheck source=../../scripts/wait.sh
. "$(dirname "$0")/../../scripts/wait.sh"
# shellcheck source=sshd_host.sh
. "$(dirname "$0")/sshd_host.sh"

die() {
  echo "cluster: $*" >&2
  exit 1
}

login_home() {
  getent passwd "$login_user" | cut -d: -f6
}

address_of() { # host number -> loopback address
  echo "127.0.0.$((10 + $1))"
}

listening() { # ADDRESS PORT -> true while something listens there
  [ -n "$(ss -Hltn "src $1:$2" 2>/dev/null)" ]
}

port_is_free() {
  [ -z "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]
}

gone() { # PID -> true when the process has ended (or is only a zombie)
  [ ! -e "/proc/$1" ] || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ]
}

# Clusters may run side by side (two test runs at once, or in chroots that share
# one /run) and share the folders /temp, /Taskvane and /run/sshd. Whatever is a
# cluster's own (port, pids, keys) stays in its DIR. Locks go on directories, so
# that no lock file is left behind: descriptor 8 on /run serialises starting and
# stopping; descriptors 3, 4 and 5 on the shared folders are held shared by every
# running cluster, through its host processes, which inherit them. A folder that a
# cluster made holds the mark below, so that whichever cluster is the last to use
# it, the one that made it or not, removes it: only then is the exclusive lock on
# it to be had.
shared_folders="/temp /Taskvane /run/sshd"
made_mark=.taskvane-cluster-made

lock_setup() {
  exec 8</run
  flock -x 8
}

# Creates a shared folder when it is missing, marked as made by a cluster, and
# holds it shared on descriptor FD while this cluster runs.
use_shared_folder() { # FOLDER FD
  if [ ! -d "$1" ]; then
    mkdir -m 755 "$1"
    : >"$1/$made_mark"
  fi
  eval "exec $2<\"\$1\""
  flock -s "$2"
}

# Removes the shared folders that a cluster made and no running cluster holds.
remove_shared_folders() {
  exec 3<&- 4<&- 5<&-
  lock_setup
  for folder in $shared_folders; do
    [ -f "$folder/$made_mark" ] || continue
    exec 9<"$folder"
    if flock -n -x 9; then
      rm -f "$folder/$made_mark"
      rmdir "$folder" 2>/dev/null || echo "cluster: left $folder (not empty)" >&2
    fi
    exec 9<&-
  done
  exec 8<&-
}

start_host() { # K
  k=$1
  node=$dir/node$k
  mkdir -m 700 "$node"
  make_host_files "$node" "node$k" "$(address_of "$k"):$port" "$login_user" \
    "$dir/client_key.pub" >>"$dir/known_hosts"
  if [ "$k" -eq 1 ] && [ "$jump_wanted" = yes ]; then
    sed -i 's/^AllowTcpForwarding no$/AllowTcpForwarding yes/' "$node/sshd_config"
  fi
  # The shell becomes sshd (exec), so sshd is pid 1 of the new pid namespace: when
  # unshare is killed (--kill-child), sshd and every session die with it.
  # shellcheck disable=SC2016
  unshare --kill-child --mount --pid --uts --fork --mount-proc \
    sh -c 'exec 3<&- 4<&- 5<&- && mount --bind "$1/temp" /temp && mount --bind "$1/home" "$2" &&
           hostname "$3" && exec "$4" -D -e -f "$1/sshd_config"' \
    host "$node" "$home" "node$k" "$sshd_bin" </dev/null >"$node/sshd.log" 2>&1 8<&- &
  echo $! >"$node/pid"
}

# Says why hosts cannot start, from the messages of unshare or sshd in LOG, and for
# the causes known what to do; ends the script.
cannot_start() { # WHAT LOG
  echo "cluster: $1; the messages were:" >&2
  sed 's/^/  /' "$2" >&2
  if grep -q 'cannot change root filesystem propagation' "$2"; then
    echo "cluster: this system's / is not a mount point (a chroot?), so unshare cannot" \
      "make the hosts' mounts private. Make it one from outside, then enter again:" \
      "mount --rbind ROOT ROOT (ROOT: the folder that is / here; recursive, lest it" \
      "hide the /proc, /dev and /run mounted in it)" >&2
  elif grep -q 'unshare failed: Operation not permitted' "$2"; then
    echo "cluster: this process may not make namespaces: run as root on the machine" \
      "itself, or in a container allowed to (a privileged one)" >&2
  elif grep -q 'Cannot assign requested address' "$2"; then
    echo "cluster: the loopback addresses 127.0.0.11 and up are not usable here:" \
      "bring the loopback interface up (ip link set lo up)" >&2
  elif grep -q 'Address already in use' "$2"; then
    echo "cluster: port $port was taken meanwhile: start again, or choose another" \
      "first port with CLUSTER_PORT" >&2
  fi
  exit 1
}

# True once host K listens; ends the script when the host has ended instead.
host_listens() { # K
  listening "$(address_of "$1")" "$port" && return 0
  gone "$(cat "$dir/node$1/pid")" && cannot_start "node$1 did not start" "$dir/node$1/sshd.log"
  return 1
}

wait_listening() { # K
  wait_until 10 host_listens "$1" ||
    cannot_start "node$1 did not listen within 10 s" "$dir/node$1/sshd.log"
}

cmd_start() {
  [ $# -ge 1 ] || die "usage: cluster.sh start DIR [N]"
  dir=$1
  n=${2:-3}
  [ "$(id -u)" -eq 0 ] || die "needs root"
  [ -x "$sshd_bin" ] || die "$sshd_bin is missing (install openssh-server)"
  command -v ss >/dev/null || die "ss is missing (install iproute2)"
  [ ! -e "$dir" ] || die "$dir exists already"
  home=$(login_home)
  [ -d "${home:-}" ] || die "no home directory for $login_user"
  parent=$(cd "$(dirname "$dir")" && pwd -P) || die "no folder $(dirname "$dir")"
  case $parent/ in
    "$(cd "$home" && pwd -P)"/*)
      die "$dir lies in $home, which the hosts cannot see: choose a folder outside it (under /tmp)" ;;
  esac
  # Without its own processes in /proc, every host would look gone at once.
  [ -e "/proc/$$/stat" ] ||
    die "/proc here does not show this system's processes: mount it (mount -t proc proc /proc)"
  lock_setup
  first=${CLUSTER_PORT:-2222}
  case $first in
    '' | *[!0-9]*) die "CLUSTER_PORT=$first is not a port number" ;;
  esac
  last=$((first + 99))
  if [ "$first" -lt 1 ] || [ "$last" -gt 65535 ]; then
    die "CLUSTER_PORT=$first: $first..$last is not a range of ports"
  fi
  # Nothing may listen on the port at any address: not on the hosts' nor on the
  # address that stands for an unreachable host.
  port=$first
  until port_is_free "$port"; do
    port=$((port + 1))
    [ $port -le $last ] || die "no free port in $first..$last (CLUSTER_PORT gives the first)"
  done

  mkdir -m 700 "$dir"
  : >"$dir/.cluster"
  echo "$port" >"$dir/port"
  echo "$n" >"$dir/hosts"
  # Whatever fails from here on, leave nothing running behind.
  trap 'cmd_stop "$dir"' EXIT
  trap 'exit 1' INT TERM HUP
  use_shared_folder /temp 3
  use_shared_folder /Taskvane 4
  use_shared_folder /run/sshd 5
  # The namespaces every host needs, tried once first so that a cause shared by
  # all is told before anything else is started.
  unshare --mount --pid --uts --fork --mount-proc true 2>"$dir/unshare.log" ||
    cannot_start "the hosts cannot start: unshare fails" "$dir/unshare.log"
  ssh-keygen -q -t ed25519 -N '' -C taskvane-cluster -f "$dir/client_key"
  : >"$dir/known_hosts"
  mkdir -m 700 "$dir/master_home" "$dir/master_home/.ssh"

  k=1
  while [ $k -le "$n" ]; do
    start_host $k
    k=$((k + 1))
  done
  client_ssh_config "$dir" "$n" "$(address_of $((n + 1)))" "$port" "$login_user" >"$dir/ssh_config"
  k=1
  while [ $k -le "$n" ]; do
    wait_listening $k
    k=$((k + 1))
  done
  exec 8<&-
  trap - EXIT
}

cmd_kill() {
  [ $# -eq 2 ] || die "usage: cluster.sh kill DIR HOST"
  dir=$1
  k=${2#node}
  [ -f "$dir/node$k/pid" ] || die "no host $2 in $dir"
  pid=$(cat "$dir/node$k/pid")
  kill -KILL "$pid" 2>/dev/null || true
  wait_until 10 host_stopped "$pid" "$(address_of "$k")" "$(cat "$dir/port")" ||
    die "node$k does not stop"
}

host_stopped() { # PID ADDRESS PORT
  gone "$1" && ! listening "$2" "$3"
}

# Stops every process of one host (SIGSTOP), sessions included, without closing a
# connection: to its clients the host has gone silent, as one whose network is cut.
cmd_freeze() {
  [ $# -eq 2 ] || die "usage: cluster.sh freeze DIR HOST"
  dir=$1
  k=${2#node}
  [ -f "$dir/node$k/pid" ] || die "no host $2 in $dir"
  init=$(cat "/proc/$(cat "$dir/node$k/pid")/task/"*/children 2>/dev/null | cut -d' ' -f1)
  [ -n "$init" ] || die "node$k is not running"
  ns=$(readlink "/proc/$init/ns/pid")
  # Twice: a process forked while the first pass ran is caught by the second.
  stop_namespace "$ns"
  stop_namespace "$ns"
}

stop_namespace() { # PID_NAMESPACE
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/ns/pid" 2>/dev/null)" = "$1" ]; then
      kill -STOP "${p#/proc/}" 2>/dev/null || true
    fi
  done
}

cmd_stop() {
  [ $# -eq 1 ] || die "usage: cluster.sh stop DIR"
  dir=$1
  [ -f "$dir/.cluster" ] || die "$dir is not a cluster folder"
  # Every host is stopped before any failure is told: one that will not stop
  # keeps no other running.
  stuck=""
  for pidfile in "$dir"/node*/pid; do
    [ -f "$pidfile" ] || continue
    node=${pidfile%/pid}
    (cmd_kill "$dir" "${node##*/}") || stuck="$stuck ${node##*/}"
  done
  [ -z "$stuck" ] || die "these hosts did not stop:$stuck; $dir and the shared folders are kept"
  remove_shared_folders
  # The homes hold the link "c:" -> "/": rm removes links, it never follows them.
  rm -rf -- "$dir"
}

cmd_master() {
  [ $# -ge 3 ] || die "usage: cluster.sh master DIR FOLDER [--in CWD] CMD..."
  dir=$1
  folder=$(cd "$2" && pwd)
  shift 2
  cwd=/Taskvane
  if [ "$1" = --in ]; then
    [ $# -ge 3 ] || die "usage: cluster.sh master DIR FOLDER [--in CWD] CMD..."
    cwd=$(cd "$2" && pwd)
    shift 2
  fi
  [ -f "$dir/ssh_config" ] || die "$dir is not a running cluster"
  # Only ~/.ssh is hidden, by an empty folder: the rest of the home stays in sight,
  # for the checkout, the binary or the adapters may be there. A home without ~/.ssh
  # has nothing of ssh's to hide, and ssh given a config file (-F, as the adapters
  # are) does not create one.
  ssh_dir=$(login_home)/.ssh
  [ -d "$ssh_dir" ] || ssh_dir=
  # shellcheck disable=SC2016
  env -u SSH_AUTH_SOCK PATH="${adapters:+$adapters:}$PATH" TASKVANE_SSH_CONFIG="$dir/ssh_config" \
    unshare --mount sh -c 'mount --bind "$1" /Taskvane &&
      { [ -z "$3" ] || mount --bind "$2" "$3"; } && cd "$4" && shift 4 && exec "$@"' \
    master "$folder" "$dir/master_home/.ssh" "$ssh_dir" "$cwd" "$@" </dev/null
}

[ $# -ge 1 ] || die "usage: cluster.sh start|stop|kill|freeze|master DIR ..."
command=$1
shift
case $command in
  start) cmd_start "$@" ;;
  stop) cmd_stop "$@" ;;
  kill) cmd_kill "$@" ;;
  freeze) cmd_freeze "$@" ;;
  master) cmd_master "$@" ;;
  *) die "unknown command $command" ;;
esac
