# shellcheck shell=sh disable=SC2034 # the lists are read by the scripts that source this file
# Sourced by the scripts that need Debian packages: each names what it needs, and
# need_packages installs what is missing when run as root, after one line that says
# which packages and why.

# Building taskvane.
build_packages="cmake g++ make"
# The local cluster of SSH hosts (tests/cluster/cluster.sh): sshd and ssh-keygen,
# unshare and flock, ss.
cluster_packages="openssh-server openssh-client util-linux iproute2"
# The adapters with PuTTY's plink as their client (tests/integration/plink.sh):
# plink, and puttygen for its key.
plink_packages="putty-tools"
# The unit and end-to-end tests; xmllint reads the run report as XML.
gtest_packages="libgtest-dev libxml2-utils"
# The adapters' tests run the hosts' side under each login shell a host may have:
# dash and bash come with every Debian system, busybox sh does not.
host_shell_packages="busybox"
# Making the Debian package: dpkg-shlibdeps finds the libraries it depends on, and
# CPack's DEB generator runs `file` on every file it packs (minbase has no `file`,
# and dpkg-dev does not pull it in). For the package test, reading the installed
# man page, and lintian on the package.
package_packages="dpkg-dev file"
package_test_packages="man-db lintian"
# The Windows build (scripts/test-windows): the cross compiler, GoogleTest's
# sources, and the 64-bit Wine alone, installed without recommends (they pull
# the 32-bit Wine, about 3 GB, and a desktop's media libraries).
windows_packages="g++-mingw-w64-x86-64-posix googletest wine64"
# plink.exe built from Debian's putty source (scripts/plink-exe): dpkg-source
# unpacks it; and the Windows master's test under Wine makes the hosts' .ppk key
# with puttygen (plink_packages).
plink_exe_packages="dpkg-dev"
# scripts/fuzz: clang and its libFuzzer runtime (with those of ASan and UBSan).
fuzz_packages="clang libclang-rt-dev"
# scripts/lint.
lint_packages="shellcheck clang-tidy cppcheck clang-format"

# Of apt-get install's output: "Get:N URL SUITE ARCH NAME ARCH VERSION [SIZE]"
# as "  get NAME VERSION [SIZE]", dpkg's unpacking and setting up, and every error.
apt_progress() {
  awk '/^Get:[0-9]+ / { print "  get " $5 " " $7 " " $8 " " $9; fflush(); next }
       /^Unpacking / { print "  unpack " $2; fflush(); next }
       /^Setting up / { print "  set up " $3; fflush(); next }
       /^(E|W|Err):|^dpkg: |^Errors were encountered/ { print; fflush() }'
}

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
  # An installed openssh-server must not leave a system sshd running on port 22,
  # nor munge and slurm their daemons (whose start would fail without a config).
  policy_made=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d
    policy_made=1
  fi
  apt-get update -qq || true
  # A line per package as apt fetches, unpacks and sets it up, so that no long
  # wait passes in silence; apt's and dpkg's errors pass as they are. The status
  # comes out of the pipe on descriptor 3.
  # shellcheck disable=SC2086 # one word per package
  {
    installed=$({ { DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o Dpkg::Use-Pty=0 \
      ${APT_INSTALL_OPTIONS:-} $missing 2>&1 && echo 1 >&3 || echo 0 >&3; } | apt_progress >&4; } 3>&1)
  } 4>&1
  [ "$policy_made" = 0 ] || rm -f /usr/sbin/policy-rc.d
  if [ "$installed" != 1 ]; then
    echo "apt-get could not install$missing: see its messages above; check that" \
      "this machine reaches its package archive (apt-get update)" >&2
    return 1
  fi
}
# The report's browser test (tests/browser/report_test.sh): Debian's Chromium,
# run headless, a font for the page's text, and Python to read its net log and
# screenshot.
browser_packages="chromium fonts-dejavu-core python3"
# The test bed of network namespaces (tests/netbed/netbed.sh): vde_switch and
# wirefilter for each link's delay, nft for partitions.
netbed_packages="vde2 nftables iproute2 util-linux"
# The Slurm test bed (tests/slurm/slurm.sh): a controller and nodes of Debian's
# Slurm 22.05 with munge; installed without starting the machine's own services.
slurm_packages="slurmd slurmctld slurm-client munge"
