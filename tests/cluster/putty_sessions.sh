# Sourced by the tests and the bench of the Windows master over PuTTY: the PuTTY
# saved sessions of a running cluster, as a .reg file for `wine reg import`.
# shellcheck shell=sh

# UNIX_PATH as Wine's drive Z: names it.
windows_path() { # UNIX_PATH
  echo "Z:$1" | tr / '\134'
}

# Prints, with CR LF line ends, a .reg file of one saved session per host of the
# cluster DIR (node1..nodeN), "unreachable" where nothing listens, and, with two
# hosts or more, "wrongkey": node1's address with node2's host key as the only one
# accepted. Each logs in as root with the PuTTY key PPK and accepts only its
# host's own key, by its SHA256 fingerprint as ssh-keygen -l prints it
# (SSHManualHostKeys: PuTTY then never asks, nor caches one).
putty_sessions_reg() { # DIR PPK
  dir=$1
  hosts=$(cat "$dir/hosts")
  port=$(cat "$dir/port")
  key=$(windows_path "$2" | sed 's/\\/\\\\/g')
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  k=1
  while [ "$k" -le "$hosts" ]; do
    putty_session "node$k" "127.0.0.$((10 + k))" "$dir/node$k/host_key.pub"
    k=$((k + 1))
  done
  putty_session unreachable "127.0.0.$((11 + hosts))" "$dir/node1/host_key.pub"
  [ "$hosts" -lt 2 ] || putty_session wrongkey 127.0.0.11 "$dir/node2/host_key.pub"
}

putty_session() { # NAME ADDRESS HOST_KEY_PUB (port and key from putty_sessions_reg)
  printf '[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\%s]\r\n' "$1"
  printf '"Protocol"="ssh"\r\n"HostName"="%s"\r\n"PortNumber"=dword:%08x\r\n' "$2" "$port"
  printf '"UserName"="root"\r\n"PublicKeyFile"="%s"\r\n' "$key"
  printf '"SSHManualHostKeys"="%s"\r\n\r\n' "$(ssh-keygen -lf "$3" | cut -d' ' -f2)"
}
