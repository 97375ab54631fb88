# shellcheck shell=sh disable=SC2034 # the lists are read by the scripts that source this file
# Sourced by the scripts that need Debian packages: each names what it needs, and
# need_packages installs what is missing when run as root, after one line that says
# which packages and why.

# Building taskvane.
build_packages="cmake g++ make"
# The local cluster of SSH hosts (tests/cluster/cluster.sh): sshd and ssh-keygen,
# unshare and flock, ss.
cluster_packages="openssh-server openssh-client util-linux iproute2"
# The unit and end-to-end tests.
gtest_packages="libgtest-dev libgmock-dev"
# Making the Debian package (dpkg-shlibdeps finds the libraries it depends on) and,
# for its test, reading the installed man page.
package_packages="dpkg-dev"
man_packages="man-db"
# The Windows build (scripts/test-windows): the cross compiler, GoogleTest's
# sources, and the 64-bit Wine alone, installed without recommends (they pull
# the 32-bit Wine, about 3 GB, and a desktop's media libraries).
windows_packages="g++-mingw-w64-x86-64-posix googletest wine64"
# scripts/lint.
lint_packages="shellcheck clang-tidy cppcheck clang-format"

# need_packages WHY PACKAGE...: installs those of PACKAGE... that are missing, as
# root; otherwise only names them.
need_packages() {
  why=$1
  shift
  missing=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages:$missing, $why (run as root to install them)" >&2
    return 0
  fi
  echo "==> Installing with apt-get:$missing, $why"
  # An installed openssh-server must not leave a system sshd running on port 22.
  policy_made=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d
    policy_made=1
  fi
  installed=0
  apt-get update -qq || true
  # shellcheck disable=SC2086 # one word per package
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ${APT_INSTALL_OPTIONS:-} $missing >/dev/null &&
    installed=1
  [ "$policy_made" = 0 ] || rm -f /usr/sbin/policy-rc.d
  if [ "$installed" = 0 ]; then
    echo "apt-get could not install$missing: see its messages above; check that" \
      "this machine reaches its package archive (apt-get update)" >&2
    return 1
  fi
}
# The test bed of network namespaces (tests/netbed/netbed.sh): vde_switch and
# wirefilter for each link's delay, nft for partitions.
netbed_packages="vde2 nftables iproute2 util-linux"
