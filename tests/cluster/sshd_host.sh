# Sourced by the loopback cluster (cluster.sh) and the network bed
# (../netbed/netbed.sh): the files of one sshd host and the client's ssh config,
# which both make alike, so that a host of either is the same to the adapters.
# Both callers define address_of K, the address of host nodeK.
# shellcheck shell=sh

# Makes in NODE_DIR (which exists) the host's /temp, its home (bound over the login
# user's) holding only what ssh needs and the link "c:" -> "/", so that
# "c:/temp/PROG" names /temp/PROG, its host key and sshd_config. Prints the line of
# known_hosts that pins its key.
make_host_files() { # NODE_DIR NAME LISTEN_ADDRESS:PORT LOGIN_USER CLIENT_KEY_PUB
  mkdir -m 700 "$1/home" "$1/home/.ssh"
  mkdir -m 755 "$1/temp"
  chmod 755 "$1/home"
  ln -s / "$1/home/c:"
  cp "$5" "$1/home/.ssh/authorized_keys"
  chmod 600 "$1/home/.ssh/authorized_keys"
  chown -R "$4:" "$1/home" "$1/temp"
  ssh-keygen -q -t ed25519 -N '' -C "$2" -f "$1/host_key"
  cat >"$1/sshd_config" <<EOF
ListenAddress $3
HostKey $1/host_key
PidFile none
AllowUsers $4
PermitRootLogin prohibit-password
PubkeyAuthentication yes
AuthorizedKeysFile .ssh/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
UseDNS no
PrintMotd no
PrintLastLog no
X11Forwarding no
AllowAgentForwarding no
AllowTcpForwarding no
PermitUserEnvironment no
MaxSessions 50
MaxStartups 100:30:200
# The hosts share the machine's /tmp: each agent's lease goes in its own home.
SetEnv TASKVANE_AGENT_LEASES=$(getent passwd "$4" | cut -d: -f6)/.agent-leases
# Each session is logged, so that a test can count commands as well as logins.
LogLevel VERBOSE
Subsystem sftp internal-sftp
EOF
  echo "$2 $(cut -d' ' -f1,2 "$1/host_key.pub")"
}

# Prints the client's ssh config for the hosts node1..nodeN of DIR and the name
# "unreachable" for UNREACHABLE_ADDRESS, where no host answers: the keys of DIR
# only, nothing of the user's own.
client_ssh_config() { # DIR N UNREACHABLE_ADDRESS PORT LOGIN_USER
  k=1
  while [ $k -le "$2" ]; do
    printf 'Host node%d\n  HostName %s\n  HostKeyAlias node%d\n' $k "$(address_of $k)" $k
    k=$((k + 1))
  done
  printf 'Host unreachable\n  HostName %s\n  HostKeyAlias unreachable\n' "$3"
  cat <<EOF
Host *
  Port $4
  User $5
  IdentityFile $1/client_key
  IdentitiesOnly yes
  IdentityAgent none
  UserKnownHostsFile $1/known_hosts
  GlobalKnownHostsFile /dev/null
EOF
}
