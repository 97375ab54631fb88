# Sourced by rcp and rsh: puts the ssh options both use in front of the positional
# parameters, which hold the utility's own ssh or scp arguments by then.

# The directory for the multiplexing control sockets: private to this user, and
# short, since a socket path must stay under 108 bytes (ssh appends 41 characters
# plus 17 for a temporary name).
control_dir() {
  uid=$(id -u) || return 1
  d=${TMPDIR:-/tmp}/taskvane-ssh-$uid
  case $d in *[!A-Za-z0-9/._-]*) d=/tmp/taskvane-ssh-$uid ;; esac
  [ ${#d} -le 48 ] || d=/tmp/taskvane-ssh-$uid
  mkdir -m 700 "$d" 2>/dev/null
  [ -d "$d" ] && [ ! -h "$d" ] || return 1
  # shellcheck disable=SC2046
  set -- $(ls -ldn "$d")
  case $1 in drwx------ | drwx------.) ;; *) return 1 ;; esac
  [ "$3" = "$uid" ] || return 1
  printf '%s\n' "$d"
}

# Options given on the command line win over any configuration file.
case ${TASKVANE_SSH_MUX:-1} in
  0 | no | off) set -- -o ControlMaster=no -o ControlPath=none "$@" ;;
  *)
    if dir=$(control_dir); then
      set -- -o ControlMaster=auto -o ControlPersist=10s -o "ControlPath=$dir/%C" "$@"
    else
      echo "${0##*/}: no private directory for control sockets; not multiplexing" >&2
      set -- -o ControlMaster=no -o ControlPath=none "$@"
    fi
    ;;
esac
# Never prompt; check host keys strictly and never add or change one; give up within
# seconds on a host that does not answer, and within about 30 s on one that stops.
set -- -o BatchMode=yes -o StrictHostKeyChecking=yes -o UpdateHostKeys=no \
  -o ConnectTimeout=5 -o ServerAliveInterval=10 -o ServerAliveCountMax=3 "$@"
[ -n "${TASKVANE_SSH_CONFIG:-}" ] && set -- -F "$TASKVANE_SSH_CONFIG" "$@"
