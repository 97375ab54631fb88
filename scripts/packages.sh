# Sourced by the demo and test scripts: installs the Debian packages they need when
# run as root and something is missing.
taskvane_packages="cmake g++ make libgtest-dev libgmock-dev openssh-client openssh-server util-linux procps iproute2"
# The Windows build (scripts/test-windows): the cross compiler, GoogleTest's
# sources, and the 64-bit Wine alone, installed without recommends (they pull
# the 32-bit Wine, about 3 GB, and a desktop's media libraries).
taskvane_windows_packages="g++-mingw-w64-x86-64-posix googletest wine64"

# install_missing_packages [PACKAGES [APT-GET-OPTIONS]]: the list above by default.
install_missing_packages() {
  missing=""
  for p in ${1:-$taskvane_packages}; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages:$missing (run as root to install them)" >&2
    return 0
  fi
  # An installed openssh-server must not leave a system sshd running on port 22.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d
    policy_made=1
  fi
  apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ${2:-} $missing >/dev/null
  [ "${policy_made:-0}" = 1 ] && rm -f /usr/sbin/policy-rc.d
  return 0
}
