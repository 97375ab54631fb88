#!/bin/sh
# An installed tree over real SSH: `cmake --install` into a folder of the test,
# then that taskvane run with a PATH that holds no rcp or rsh. RUN and TRANSFER use
# the adapters installed in ../libexec/taskvane beside the binary; an rcp and rsh
# of the PATH's own still win; with neither, RUN says that rsh is not on the PATH.
#
#   sh installed.sh TASKVANE_BINARY BUILD_DIR
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
build=${2:?usage: sh installed.sh TASKVANE_BINARY BUILD_DIR}

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
installed=$prefix/bin/taskvane
for f in "$installed" "$prefix/libexec/taskvane/rcp" "$prefix/libexec/taskvane/rsh"; do
  [ -x "$f" ] || fail "cmake --install did not install $f"
done

# A PATH of only the programs the cluster's master and the adapters run, whatever
# else this machine has (an rcp from rsh-client, say).
tools=$scratch/tools
mkdir "$tools"
for tool in cat cut dirname env getent mount sh ssh unshare; do
  ln -s "$(command -v "$tool")" "$tools/$tool"
done
# Runs CMD... on the master with PATH=FOLDERS and none of the built adapters.
on_master_with() { # FOLDERS CMD...
  folders=$1
  shift
  env -u TASKVANE_ADAPTERS PATH="$folders" TMPDIR="$scratch" "$cluster" master "$cdir" "$work" "$@"
}
run_installed() { # FOLDERS ARGS...
  status=0
  on_master_with "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
}

start_cluster 2
cd "$work" || exit 1
printf '#!/bin/sh\nhostname\nexec cat\n' >echo.sh
chmod 755 echo.sh
printf 'one\n' >in1
printf 'two\n' >in2
: >out1
: >out2
printf 'std echo.sh in1 out1\nstd echo.sh in2 out2\n' >joblist.txt
printf 'node1\nnode2\n' >hostlist.txt

# No rcp or rsh on the PATH: the installed ones.
run_installed "$tools" "$installed" RUN
[ "$status" -eq 1 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "RUN: exit status $status, expected 1"; }
mask_times "$scratch/out" | head -n 2 >console_start
crlf "Starting master for remote runs at TIME... " "  >>> Ctrl-C to break-out <<< " >expected
same_bytes console_start expected "the console's first lines"
for k in 1 2; do
  grep -qx 'node[12]' out$k || fail "out$k names no host: $(cat out$k)"
done
run_installed "$tools" "$installed" TRANSFER in1 node2
[ "$status" -eq 1 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "TRANSFER: exit status $status, expected 1"; }
same_bytes "$(host_temp node2)/in1" in1 "the file TRANSFER sent"

# An rcp and rsh of the PATH's own come first: these note each call, then use the
# installed ones.
mine=$scratch/mine
mkdir "$mine"
for utility in rcp rsh; do
  printf '#!/bin/sh\necho %s >>"%s/mine.log"\nexec "%s/libexec/taskvane/%s" "$@"\n' \
    "$utility" "$scratch" "$prefix" "$utility" >"$mine/$utility"
  chmod 755 "$mine/$utility"
done
: >out1
: >out2
run_installed "$mine:$tools" "$installed" RUN
[ "$status" -eq 1 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "RUN with rcp and rsh on PATH: exit status $status, expected 1"; }
for utility in rcp rsh; do
  grep -qx $utility "$scratch/mine.log" || fail "RUN did not use the $utility on its PATH"
done
grep -qx 'node[12]' out1 || fail "out1 names no host: $(cat out1)"

# Neither on the PATH nor installed: the run says so and starts nothing.
mv "$prefix/libexec/taskvane/rsh" "$scratch/rsh.away"
run_installed "$tools" "$installed" RUN
[ "$status" -eq 255 ] || fail "RUN without rsh: exit status $status, expected 255"
grep -qF '*** ERROR in run() - rsh is not on the PATH ' "$scratch/out" ||
  { cat "$scratch/out" >&2; fail "RUN without rsh did not say that rsh is not on the PATH"; }
if grep -q 'rcp is not on the PATH' "$scratch/out"; then fail "RUN did not find the installed rcp"; fi
echo "PASS: the installed taskvane finds its adapters, and those on PATH come first"
