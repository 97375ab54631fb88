#!/bin/sh
# The Windows package: TARGET=windows scripts/package makes it in a throw-away
# folder; unpacked there it is one folder taskvane-VERSION-win64 holding exactly
# taskvane.exe, rcp.exe, rsh.exe and readme.txt, the user guide with CR LF line
# ends; `taskvane.exe HELP` run under Wine from that folder shows the help screen,
# and `taskvane.exe RUN` run from another one finds rcp.exe and rsh.exe beside it.
# Run by scripts/test-windows, whose Wine prefix it uses (skipped, status 77,
# without one: Wine would make one in the home).
#
#   sh zip_test.sh SOURCE_DIR WINE
set -eu
top=$(cd "${1:?usage: sh zip_test.sh SOURCE_DIR WINE}" && pwd)
wine=${2:?usage: sh zip_test.sh SOURCE_DIR WINE}
if [ -z "${WINEPREFIX:-}" ]; then
  echo "SKIPPED: no WINEPREFIX: run by scripts/test-windows, which makes a Wine prefix of its own"
  exit 77
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch=$(mktemp -d /tmp/tvz.XXXXXX)
trap 'rm -rf -- "$scratch"' EXIT
trap 'exit 1' INT TERM HUP

zip=$(TARGET=windows sh "$top/scripts/package" "$scratch/build" | tail -n 1)
name=${zip##*/}
case $name in
  taskvane-[0-9]*-win64.zip) ;;
  *) fail "the package is named $name, not taskvane-VERSION-win64.zip" ;;
esac
mkdir "$scratch/unpacked"
cd "$scratch/unpacked"
cmake -E tar xf "$zip" || fail "$name does not unpack"
folder=${name%.zip}
# Every path in the zip, sorted: the names are known, plain ones.
[ "$(find . | sort | tr '\n' ' ')" = ". ./$folder ./$folder/rcp.exe ./$folder/readme.txt ./$folder/rsh.exe ./$folder/taskvane.exe " ] ||
  { find . >&2; fail "$name does not hold exactly $folder/ with taskvane.exe, rcp.exe, rsh.exe and readme.txt"; }
cd "$folder"

cr=$(printf '\r')
lines=$(tr -cd '\n' <readme.txt | wc -c)
if [ "$lines" -eq 0 ] || [ "$(grep -c "$cr\$" readme.txt)" -ne "$lines" ]; then
  fail "readme.txt's lines do not all end in CR LF"
fi
tr -d '\r' <readme.txt | cmp -s - "$top/readme.txt" || fail "readme.txt is not the user guide"

status=0
"$wine" taskvane.exe HELP >"$scratch/help.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$scratch/help.txt" >&2; fail "taskvane.exe HELP: exit status $status, expected 0"; }
grep -q 'readme\.txt' "$scratch/help.txt" || { cat "$scratch/help.txt" >&2; fail "the help screen does not name readme.txt"; }

# Run from another folder, with a PATH that does not name the zip's folder, RUN
# finds rcp.exe and rsh.exe beside taskvane.exe, and ends on the missing job list.
mkdir "$scratch/elsewhere"
cd "$scratch/elsewhere"
status=0
"$wine" "$scratch/unpacked/$folder/taskvane.exe" RUN >"$scratch/run.txt" 2>&1 || status=$?
if [ "$status" -ne 255 ] || grep -q 'is not on the PATH' "$scratch/run.txt" ||
  ! grep -q 'unable to open job list' "$scratch/run.txt"; then
  cat "$scratch/run.txt" >&2
  fail "taskvane.exe RUN did not find rcp.exe and rsh.exe beside it (exit status $status)"
fi
echo "PASS: $name unpacks to the four files, taskvane.exe HELP runs from them, and RUN finds the adapters beside it"
