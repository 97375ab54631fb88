#!/bin/sh
# The Debian package on this machine: scripts/package makes it in a throw-away
# folder, lintian finds nothing to report in it (its man page compressed, its
# programs stripped, a copyright file, a maintainer with an address), dpkg
# installs it, `taskvane HELP` and `man taskvane` work from it, RUN and TRANSFER
# find the adapters it installed without a change to PATH, and
# dpkg --purge removes it again, leaving dpkg no record of it and every path the
# package holds as it was before. Root only (status 77 otherwise); skipped as well
# when a taskvane package or /usr/bin/taskvane is there already.
#
#   sh package_test.sh SOURCE_DIR
set -eu
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the package test installs a package with dpkg and needs root"
  exit 77
fi
top=$(cd "${1:?usage: sh package_test.sh SOURCE_DIR}" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# What making and reading the package needs is there already (scripts/test installs
# it): the test installs nothing but the package.
for tool in cmake cpack dpkg-shlibdeps file man lintian; do
  command -v "$tool" >/dev/null || fail "$tool is missing: scripts/test installs what the tests need"
done

# One package test at a time on this machine, whatever the checkout: a lock on
# dpkg's folder, which always exists (dpkg's own locks are of another kind).
exec 7</var/lib/dpkg
flock -x 7
if dpkg-query -W taskvane >/dev/null 2>&1 || [ -e /usr/bin/taskvane ]; then
  echo "SKIPPED: a taskvane package or /usr/bin/taskvane is here already, which this test would replace"
  exit 77
fi

scratch=$(mktemp -d /tmp/tvp.XXXXXX)
installed=0
cleanup() {
  [ "$installed" = 0 ] || dpkg --purge taskvane >/dev/null 2>&1 || true
  rm -rf -- "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

deb=$(sh "$top/scripts/package" "$scratch/build" | tail -n 1)
case ${deb##*/} in
  taskvane_[0-9]*_"$(dpkg --print-architecture)".deb) ;;
  *) fail "the package is named ${deb##*/}, not taskvane_VERSION_$(dpkg --print-architecture).deb" ;;
esac
dpkg-deb -f "$deb" Depends | grep -q '\bopenssh-client\b' || fail "the package does not depend on openssh-client"
dpkg-deb -f "$deb" Maintainer | grep -q '<[^@ ]*@[^@ ]*>$' || fail "the package's maintainer has no address"
# Lintian's notice that it runs as root is no finding.
lintian --tag-display-limit 0 --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 ||
  { cat "$scratch/lintian" >&2; fail "lintian reports errors or warnings on the package"; }
if grep -v 'running with root privileges' "$scratch/lintian" | grep -q '^[EW]:'; then
  cat "$scratch/lintian" >&2
  fail "lintian reports errors or warnings on the package"
fi

# What of the package's paths is here before (folders such as /usr/libexec may be).
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep . >"$scratch/paths"
present() {
  while read -r p; do
    if [ -e "$p" ]; then echo "$p"; fi
  done <"$scratch/paths"
}
present >"$scratch/before"

installed=1
dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -i failed"; }
for f in /usr/bin/taskvane /usr/libexec/taskvane/rcp /usr/libexec/taskvane/rsh \
  /usr/libexec/taskvane/slurm/rcp /usr/libexec/taskvane/slurm/rsh \
  /usr/libexec/taskvane/taskvane-agent \
  /usr/share/doc/taskvane/readme.txt /usr/share/doc/taskvane/copyright \
  /usr/share/man/man1/taskvane.1.gz; do
  [ -f "$f" ] || fail "the package did not install $f"
done

mkdir "$scratch/work"
cd "$scratch/work"
status=0
/usr/bin/taskvane HELP >help.txt 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat help.txt >&2; fail "taskvane HELP: exit status $status, expected 0"; }
grep -q 'readme\.txt' help.txt || { cat help.txt >&2; fail "the help screen does not name readme.txt"; }

# The adapters came with the package: RUN and TRANSFER find them with a PATH that
# does not name /usr/libexec/taskvane, and end on the lists and the file missing here.
for command in RUN "TRANSFER missing.txt node1"; do
  status=0
  # shellcheck disable=SC2086 # the command word and its operands
  env PATH=/usr/bin:/bin /usr/bin/taskvane $command >run.txt 2>&1 || status=$?
  if [ "$status" -ne 255 ] || grep -q 'is not on the PATH' run.txt ||
    ! grep -q 'unable to open' run.txt; then
    cat run.txt >&2
    fail "taskvane $command did not find the adapters in /usr/libexec/taskvane"
  fi
done
rm -f run.txt taskvane.lock

# Wide lines, so that no path is broken; a width of its own also keeps man from
# caching the formatted page.
MANWIDTH=200 man -P cat taskvane >man.txt 2>&1 || { cat man.txt >&2; fail "man taskvane failed"; }
grep -q 'TRANSFER' man.txt || { cat man.txt >&2; fail "man taskvane does not show the man page"; }
grep -qF '/usr/share/doc/taskvane/readme.txt' man.txt || fail "the man page does not say where readme.txt is"
cd /

dpkg --purge taskvane >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg --purge failed"; }
installed=0
if dpkg-query -W taskvane >/dev/null 2>&1; then fail "dpkg still has a record of taskvane"; fi
[ ! -e /usr/bin/taskvane ] || fail "/usr/bin/taskvane is still there"
present >"$scratch/after"
cmp -s "$scratch/before" "$scratch/after" || {
  diff "$scratch/before" "$scratch/after" >&2
  fail "the package's paths are not as they were"
}
