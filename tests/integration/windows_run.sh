#!/bin/sh
# The Windows build against real SSH: taskvane.exe under Wine runs a RUN on two
# hosts and an unreachable one, jobs in both modes and an invalid one among them.
# Its rcp.exe and rsh.exe are the bridge (windows/bridge.cpp) to the Linux adapters.
#   sh windows_run.sh TASKVANE_EXE WINE BRIDGE_DIR
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
wine=${2:?usage: sh windows_run.sh TASKVANE_EXE WINE BRIDGE_DIR}
bridge_dir=$(cd "${3:?the folder of the bridge rcp.exe and rsh.exe}" && pwd)
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

# A Wine prefix and server of this test's own: the server opens the files that its
# programs name, so it must run in the master's mount namespace, where the run's
# folder is /Taskvane. The one that scripts/test-windows keeps runs outside it.
WINEPREFIX=$scratch/wine
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
# Wine keeps its server's socket below TMPDIR, which the master sets: a test that
# fails midway kills the server there, and waits, for it must not write the prefix
# while cleanup removes it.
trap 'TMPDIR=$scratch "$wineserver" -k 2>/dev/null && TMPDIR=$scratch "$wineserver" -w; cleanup' EXIT

"$cluster" start "$cdir" 2 || {
  echo "SKIPPED: the cluster of sshd hosts cannot start here"
  exit 77
}

# The Linux side of the bridge: runs the adapter named second with the cluster's ssh
# config and BASE.in, BASE.out and BASE.err as its standard streams (BASE named
# first), then writes its exit status to BASE.status, renamed into place whole.
# The master's folder comes as Wine names it (Z:\Taskvane): the adapter gets the
# Linux path of drive Z:, the Linux root.
cat >"$scratch/bridge.sh" <<WRAPPER
#!/bin/sh
base=\$1 adapter=\$2
shift 2
if [ -n "\${TASKVANE_HOME:-}" ]; then
  TASKVANE_HOME=\$(printf '%s\\n' "\$TASKVANE_HOME" | sed 's/^[Zz]://; s/\\\\/\\//g')
  export TASKVANE_HOME
fi
code=0
env PATH=/usr/bin:/bin TMPDIR="$scratch" TASKVANE_SSH_CONFIG="$cdir/ssh_config" \\
  "$adapters/\$adapter" "\$@" <"\$base.in" >"\$base.out" 2>"\$base.err" || code=\$?
echo "\$code" >"\$base.status.tmp" && mv "\$base.status.tmp" "\$base.status"
WRAPPER
chmod 755 "$scratch/bridge.sh"

cd "$work" || exit 1
printf '#!/bin/sh\nhostname\nexec cat\n' >echo.sh
printf '#!/bin/sh\n{ hostname; cat /temp/infile; } >>/temp/outfile\n' >classic.sh
chmod 755 echo.sh classic.sh
all_bytes >in.bin
for k in 1 2 3; do printf 'stale output %d\r\n' $k >out$k.bin; done
cp out2.bin stale2.bin
cp out3.bin stale3.bin
crlf "std echo.sh in.bin out1.bin" "file classic.sh in.bin out2.bin" \
  "std missing.sh in.bin out3.bin" >joblist.txt
crlf node1 unreachable node2 >hostlist.txt

# The bridge's folder as Wine's drive Z: names it.
bridge_path=Z:$(echo "$bridge_dir" | tr / '\134')
status=0
# The server, its devices and services end on their own once taskvane.exe has:
# waited for there, in the same environment.
# shellcheck disable=SC2016 # expanded by the master's shell
on_master sh -c 'wine=$1 wineserver=$2 && shift 2 &&
  "$wine" wineboot -i >/dev/null 2>&1 && { "$@" RUN; s=$?; "$wineserver" -w; exit $s; }' \
  master "$wine" "$wineserver" \
  env WINEPATH="$bridge_path" TASKVANE_BRIDGE="$scratch/bridge.sh" \
  "$wine" "$taskvane" >"$scratch/out" 2>"$scratch/err" || status=$?
# The job that was not valid was not run: no success, though every valid job completed.
[ "$status" -eq 255 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "exit status $status, expected 255"; }

# The file job met the unreachable host first, then ran on whichever host was free.
mask_times "$scratch/out" >console
cr=$(printf '\r')
grep -qxF "Running (classic.sh in.bin out2.bin) on unreachable at TIME $cr" console ||
  { cat console >&2; fail "job 2 was not tried on the unreachable host"; }
again=$(sed -n 's/^Running (classic.sh in.bin out2.bin) on \(node[12]\) at TIME \r$/\1/p' console)
[ -n "$again" ] || { cat console >&2; fail "job 2 did not run again on a real host"; }
for k in 1 2; do
  grep -qxF "Job with outfile out$k.bin completed at TIME $cr" console ||
    { cat console >&2; fail "job $k did not complete"; }
done

grep -q 'rcp: unreachable: Connection refused' "$scratch/err" ||
  { cat "$scratch/err" >&2; fail "the unreachable host's copy left no line of the adapter"; }

# Outputs fetched back byte for byte through Wine, the bridge and ssh.
{ echo node1; cat in.bin; } >expected1
{ cat stale2.bin; echo "$again"; cat in.bin; } >expected2
for k in 1 2; do same_bytes out$k.bin expected$k "out$k.bin"; done
same_bytes out3.bin stale3.bin "out3.bin of the job that was not run"

section() { # MODE EXE OUT FOUND RUN
  crlf "$1" "Executable file $2 $4. " "Input file in.bin found. " "Output file $3 found. " "$5" ""
}
{
  section "Mode is new. " echo.sh out1.bin found "Job was run"
  section "Mode is classic. " classic.sh out2.bin found "Job was run"
  section "Mode is new. " missing.sh out3.bin "could not be found" "Job was not run"
  crlf "node1 is a valid host." "unreachable is not a valid host." "node2 is a valid host." \
    "" "There are 2 valid jobs."
} >expected_status
same_bytes status.txt expected_status status.txt
echo "PASS: taskvane.exe under Wine ran a RUN over SSH on two hosts and an unreachable one"
