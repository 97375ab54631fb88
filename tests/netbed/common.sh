# Sourced by the tests on the network bed. As the loopback integration tests (whose
# helpers it takes from tests/integration/common.sh), each is run as
# `sh TEST.sh TASKVANE_BINARY`; it starts its own bed (netbed.sh) and stops it on
# exit. Exit status: 0 passed, 1 failed, 77 skipped (not root).
# shellcheck shell=sh
# shellcheck source=../integration/common.sh
. "$(dirname "$0")/../integration/common.sh"
netbed=$(cd "$(dirname "$0")" && pwd)/netbed.sh
for tool in vde_switch wirefilter nft; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing: install the netbed_packages of scripts/packages.sh (scripts/test does)"
done
bed=$scratch/bed

# The bed's stop replaces the cluster's.
cleanup() {
  for pid in $pids_to_end; do kill -KILL "$pid" 2>/dev/null || true; done
  if [ -f "$bed/.netbed" ]; then "$netbed" stop "$bed" || true; fi
  rm -rf -- "$scratch"
}

start_bed() { # N
  "$netbed" start "$bed" "$1"
}

host_temp() {
  echo "$bed/$1/temp"
}

on_master() {
  TMPDIR=$scratch "$netbed" master "$bed" "$work" env PATH="$adapters:$PATH" "$@"
}

# Waits up to SECONDS until CMD... prints nothing; fails with WHAT and what it printed.
until_empty() { # SECONDS WHAT CMD...
  seconds=$1 what=$2
  shift 2
  wait_until "$seconds" prints_nothing "$@" || { "$@" >&2; fail "$what"; }
}

prints_nothing() { # CMD...
  [ -z "$("$@")" ]
}

# The jobs' programs, both modes: each writes its job's first input line in its
# host's /temp/started as it starts (the host's own record of where the job ran),
# waits SECONDS (on node1 NODE1_SECONDS), and writes its host's name and then its
# whole input.
# shellcheck disable=SC2016 # the $first is for the programs' shell
write_programs() { # SECONDS [NODE1_SECONDS]
  pause="case \$(hostname) in node1) sleep ${2:-$1} ;; *) sleep $1 ;; esac"
  printf '#!/bin/sh\nIFS= read -r first\necho "$first" >>/temp/started\n%s\nhostname\nprintf "%%s\\n" "$first"\nexec cat\n' \
    "$pause" >std.sh
  printf '#!/bin/sh\nhead -n 1 /temp/infile >>/temp/started\n%s\n{ hostname; cat /temp/infile; } >/temp/outfile\n' \
    "$pause" >file.sh
  chmod 755 std.sh file.sh
}
