# Sourced by the integration tests. Each test is run as `sh TEST.sh TASKVANE_BINARY`,
# starts its own cluster of real sshd hosts (tests/cluster/cluster.sh) and stops it
# again on exit. Exit status: 0 passed, 1 failed, 77 skipped (not root).
set -eu

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the integration tests start real sshd hosts in namespaces and need root"
  exit 77
fi
[ -x /usr/sbin/sshd ] || {
  echo "FAIL: /usr/sbin/sshd is missing: install openssh-server (scripts/test does)" >&2
  exit 1
}

taskvane=${1:?usage: sh TEST.sh TASKVANE_BINARY}
taskvane=$(cd "$(dirname "$taskvane")" && pwd)/$(basename "$taskvane")
integration_dir=$(cd "$(dirname "$0")" && pwd)
# The built rcp and rsh: first on the master's PATH.
adapters=${TASKVANE_ADAPTERS:?the folder of the built rcp and rsh}
adapters=$(cd "$adapters" && pwd)
# shellcheck disable=SC2015 # the right side runs exactly when either test fails
[ -x "$adapters/rcp" ] && [ -x "$adapters/rsh" ] || {
  echo "FAIL: no rcp and rsh in $adapters" >&2
  exit 1
}
cluster=$integration_dir/../cluster/cluster.sh
# shellcheck source=../../scripts/wait.sh
. "$integration_dir/../../scripts/wait.sh"

# A short folder: the adapters' control sockets go below it (TMPDIR).
scratch=$(mktemp -d /tmp/tvi.XXXXXX)
cdir=$scratch/cluster
work=$scratch/work
mkdir "$work"

# Processes a test starts outside the hosts, ended by pid on exit.
pids_to_end=""

cleanup() {
  for pid in $pids_to_end; do kill -KILL "$pid" 2>/dev/null || true; done
  if [ -f "$cdir/.cluster" ]; then "$cluster" stop "$cdir" || true; fi
  rm -rf -- "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

start_cluster() { # [N]
  "$cluster" start "$cdir" "${1:-3}"
}

# The folder of host nodeK's /temp, as seen from here.
host_temp() {
  echo "$cdir/$1/temp"
}

# Runs CMD... as the master does: in $work bound on /Taskvane, stdin from /dev/null,
# the built adapters first on PATH.
on_master() {
  TMPDIR=$scratch "$cluster" master "$cdir" "$work" env PATH="$adapters:$PATH" "$@"
}

# Runs CMD... on the master; its status must be WANT ("fail": above 0). Leaves
# $scratch/out and $scratch/err.
expect_status() { # WANT WHAT CMD...
  want=$1 what=$2
  shift 2
  got=0
  on_master "$@" >"$scratch/out" 2>"$scratch/err" || got=$?
  case $want in
    fail) [ "$got" -gt 0 ] || fail "$what: exit status $got, expected above 0" ;;
    *) [ "$got" -eq "$want" ] || { cat "$scratch/err" >&2; fail "$what: exit status $got, expected $want"; } ;;
  esac
}

# Standard error held exactly LINE, once.
stderr_is() { # LINE WHAT
  [ "$(cat "$scratch/err")" = "$1" ] && [ "$(wc -l <"$scratch/err")" -eq 1 ] && return 0
  echo "--- standard error:" >&2
  cat "$scratch/err" >&2
  fail "$2: expected the one line '$1'"
}

# Runs taskvane with ARGS... on the master; sets $status, leaves $scratch/out and
# $scratch/err.
# shellcheck disable=SC2034 # status is read by the tests
run_taskvane() {
  status=0
  on_master "$taskvane" "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
}

# Each argument is one line; written with CR LF line ends, as the binary writes them.
crlf() {
  printf '%s\r\n' "$@"
}

# Every time text becomes TIME.
mask_times() {
  sed -E 's/(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}/TIME/g' "$@"
}

# shellcheck source=../bytes.sh
. "$integration_dir/../bytes.sh"

# The position (line number) of the first line of FILE that equals TEXT (CR included).
line_of() { # FILE TEXT
  n=$(grep -nxF -- "$2" "$1" | head -1 | cut -d: -f1)
  [ -n "$n" ] || fail "no line '$2' in the console"
  echo "$n"
}
