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

# The watchdog of a test that has one (start_watchdog).
watchdog_pid=""

cleanup() {
  [ -z "$watchdog_pid" ] || kill -TERM "$watchdog_pid" 2>/dev/null || true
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

# The processes below PID, but SPARED and those below it.
processes_below() { # PID SPARED
  ps -e -o pid= -o ppid= | awk -v root="$1" -v spared="$2" '
    { parent[$1] = $2 }
    END {
      for (p in parent) {
        for (q = p; q in parent && q != root && q != spared; q = parent[q]) {}
        if (q == root && p != root && p != spared) print p
      }
    }'
}

# CTest ends a test past its TIMEOUT with SIGKILL, which leaves no trap to stop
# the cluster: a test that may hang ends itself SECONDS after this, before that
# TIMEOUT. Its commands are told to end, then forced, and the test then exits
# through its EXIT trap, which stops the hosts.
start_watchdog() { # SECONDS
  test_pid=$$
  (
    trap - EXIT INT HUP
    read -r self _ </proc/self/stat
    sleeper=""
    trap '[ -z "$sleeper" ] || kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep "$1" &
    sleeper=$!
    wait "$sleeper" || exit 0
    echo "FAIL: still running after $1 s: ended by its watchdog" >&2
    kill -TERM "$test_pid" 2>/dev/null || exit 0
    # shellcheck disable=SC2046 # one pid a word
    kill -TERM $(processes_below "$test_pid" "$self") 2>/dev/null || true
    # shellcheck disable=SC2046 # one pid a word
    wait_while 10 kill -0 $(processes_below "$test_pid" "$self") 2>/dev/null || true
    # shellcheck disable=SC2046 # one pid a word
    kill -KILL $(processes_below "$test_pid" "$self") 2>/dev/null || true
  ) &
  watchdog_pid=$!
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
