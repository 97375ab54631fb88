#!/bin/sh
# The Windows master over PuTTY's plink.exe under Wine (tests/cluster/cluster.sh
# hosts, each a PuTTY saved session): one shared connection per host against a
# login per command (TASKVANE_SSH_MUX=0), side by side in one run, as ratios:
#   - one command, "rsh.exe node1 true", over an open upstream against a login
#     of its own, and plink.exe alone the same two ways (-share, -noshare);
#   - a batch of JOBS classic-mode jobs (five commands each) on HOSTS hosts, run
#     by taskvane.exe, each batch from no connection at all, with the logins the
#     hosts' sshd logs counted.
# Wine's own process start (of each rsh.exe, rcp.exe and plink.exe) is in both
# sides. Needs root.
#
#   bench/wine_plink.sh [ZIP [PLINK_EXE]]   (default: the package that
#                                           TARGET=windows scripts/package makes,
#                                           and scripts/plink-exe's plink.exe)
#   JOBS=24 HOSTS=3 CALLS=20 ROUNDS=3 bench/wine_plink.sh
#
# Every figure is a median, and the sides take turns (commands one by one,
# batches round by round, in turned-round order every other time), so that a busy
# moment of the machine falls on both.
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

# The second half, in the master's mount namespace (cluster.sh master), where the
# Wine server must run: the environment of the first half says what to time.
if [ "${1:-}" = --inside ]; then
  # shellcheck source=../tests/cluster/putty_sessions.sh
  . "$top/tests/cluster/putty_sessions.sh"
  "$wineserver" -p
  "$wine" wineboot -i >/dev/null 2>&1
  "$wine" reg import "$(windows_path "$scratch/sessions.reg")" >/dev/null 2>&1 ||
    { echo "$bench: wine reg import did not take the saved sessions" >&2; exit 1; }
  WINEPATH=$(windows_path "$scratch/putty")
  TASKVANE_SSH_CLIENT=plink
  export WINEPATH TASKVANE_SSH_CLIENT
  # shellcheck disable=SC2317 # called through wait_while
  plink_running() {
    for p in /proc/[0-9]*; do
      [ "$(cat "$p/comm" 2>/dev/null)" = plink.exe ] && return 0
    done
    return 1
  }
  logins() {
    cat "$scratch"/cluster/node*/sshd.log | grep -c 'Accepted publickey' || true
  }
  # KIND: 1 rsh.exe shared, 0 rsh.exe unshared, 3 plink.exe -share over the
  # upstream held below, 2 plink.exe -noshare; prints KIND and milliseconds.
  ms_of() { # KIND
    t0=$(date +%s%N)
    case $1 in
      0 | 1) TASKVANE_SSH_MUX=$1 "$wine" "$package/rsh.exe" node1 true ;;
      2) "$wine" "$scratch/putty/plink.exe" -batch -noshare node1 true ;;
      3) "$wine" "$scratch/putty/plink.exe" -batch -share node1 true ;;
    esac || exit 1
    t1=$(date +%s%N)
    echo "$1 $(((t1 - t0) / 1000))" | awk '{ printf "%d %.1f\n", $1, $2 / 1000 }'
  }
  # The upstreams are opened first; the calls come well within the adapters' 10 s.
  "$wine" "$scratch/putty/plink.exe" -batch -share -N node1 >/dev/null 2>&1 &
  holder=$!
  TASKVANE_SSH_MUX=1 "$wine" "$package/rsh.exe" node1 true || exit 1
  i=0
  while [ $i -lt "$calls" ]; do
    for k in 0 1 2 3; do ms_of $(((k + i) % 4)); done
    i=$((i + 1))
  done >"$scratch/commands"
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  batch() { # MUX: wall seconds and logins of one batch from no connection
    wait_while 30 plink_running || { echo "$bench: a plink.exe did not end" >&2; exit 1; }
    # The master's folder is /Taskvane, where the commands name its files.
    folder=/Taskvane
    printf '#!/bin/sh\n' >"$folder/noop"
    printf 'in\n' >"$folder/in"
    j=1
    while [ $j -le "$jobs" ]; do
      : >"$folder/out$j"
      printf 'file noop in out%d\r\n' $j
      j=$((j + 1))
    done >"$folder/joblist.txt"
    k=1
    while [ $k -le "$hosts" ]; do
      printf 'node%d\r\n' $k
      k=$((k + 1))
    done >"$folder/hostlist.txt"
    before=$(logins)
    t0=$(now)
    st=0
    (cd "$folder" && TASKVANE_SSH_MUX=$1 "$wine" "$package/taskvane.exe" RUN >console 2>&1) || st=$?
    t1=$(now)
    [ "$st" -eq 1 ] || { cat "$folder/console" >&2; echo "$bench: the batch failed ($st)" >&2; exit 1; }
    echo "$1 $t0 $t1 $(($(logins) - before))" | awk '{ printf "%d %.3f %d\n", $1, $3 - $2, $4 }'
  }
  r=0
  while [ $r -lt "$rounds" ]; do
    if [ $((r % 2)) -eq 0 ]; then batch 1 && batch 0; else batch 0 && batch 1; fi
    r=$((r + 1))
  done >"$scratch/batches"
  wait_while 30 plink_running || true
  "$wineserver" -k
  exit 0
fi

needs_root "sshd hosts"
jobs=${JOBS:-24}
hosts=${HOSTS:-3}
calls=${CALLS:-20}
rounds=${ROUNDS:-3}
if [ $# -ge 1 ]; then zip=$1; else zip=$(TARGET=windows "$top/scripts/package" | tail -1); fi
if [ $# -ge 2 ]; then plink=$2; else plink=$("$top/scripts/plink-exe" | tail -1); fi
[ -f "$zip" ] || { echo "$bench: no package $zip" >&2; exit 1; }
[ -f "$plink" ] || { echo "$bench: no plink.exe $plink" >&2; exit 1; }
command -v puttygen >/dev/null || { echo "$bench: no puttygen (install putty-tools)" >&2; exit 1; }
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
cluster=$top/tests/cluster/cluster.sh
# shellcheck source=../tests/cluster/putty_sessions.sh
. "$top/tests/cluster/putty_sessions.sh"

scratch=$(mktemp -d /tmp/tvw.XXXXXX)
cleanup() {
  TMPDIR=$scratch "$wineserver" -k 2>/dev/null && TMPDIR=$scratch "$wineserver" -w
  if [ -f "$scratch/cluster/.cluster" ]; then "$cluster" stop "$scratch/cluster"; fi
  rm -rf -- "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
"$cluster" start "$scratch/cluster" "$hosts"
mkdir "$scratch/unpacked" "$scratch/putty" "$scratch/home" "$scratch/master" "$scratch/wine"
(cd "$scratch/unpacked" && unzip -q "$zip")
package=$(dirname "$(echo "$scratch"/unpacked/taskvane-*-win64/taskvane.exe)")
cp "$plink" "$scratch/putty/plink.exe"
puttygen "$scratch/cluster/client_key" -O private -o "$scratch/client.ppk"
putty_sessions_reg "$scratch/cluster" "$scratch/client.ppk" >"$scratch/sessions.reg"

WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
export scratch package wine wineserver calls rounds jobs hosts
TMPDIR=$scratch HOME=$scratch/home "$cluster" master "$scratch/cluster" "$scratch/master" sh "$top/bench/wine_plink.sh" --inside

col() { awk -v k="$1" -v c="$2" '$1 == k { print $c }' "$3" | median; }
shared=$(col 1 2 "$scratch/commands")
unshared=$(col 0 2 "$scratch/commands")
echo "One command under Wine: ms, median of $calls"
printf '%-28s %10s %10s %10s\n' "" shared unshared ratio
printf '%-28s %10.1f %10.1f %10.2f\n' "rsh.exe node1 true" "$shared" "$unshared" \
  "$(echo "$shared $unshared" | awk '{ print $1 / $2 }')"
shared=$(col 3 2 "$scratch/commands")
unshared=$(col 2 2 "$scratch/commands")
printf '%-28s %10.1f %10.1f %10.2f\n' "plink.exe node1 true alone" "$shared" "$unshared" \
  "$(echo "$shared $unshared" | awk '{ print $1 / $2 }')"
echo
echo "Batches of $jobs classic-mode jobs on $hosts hosts: wall seconds, median of $rounds; logins"
shared=$(col 1 2 "$scratch/batches")
unshared=$(col 0 2 "$scratch/batches")
printf '%-28s %10s %10s %10s\n' "" shared unshared ratio
printf '%-28s %10.2f %10.2f %10.2f\n' "batch wall time" "$shared" "$unshared" \
  "$(echo "$shared $unshared" | awk '{ print $1 / $2 }')"
printf '%-28s %10d %10d\n' "logins, all hosts" "$(col 1 3 "$scratch/batches")" "$(col 0 3 "$scratch/batches")"
echo "(Wine's own process start is in both sides)"
