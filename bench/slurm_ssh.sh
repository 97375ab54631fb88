#!/bin/sh
# Times RUN --slurm (every command an srun step) against the SSH adapters on the
# very same nodes of the Slurm bed (tests/slurm/slurm.sh), in one allocation of 4
# nodes of 4 tasks made with --no-kill, as the bed's user:
#   - one command on node1: a bare srun step, the Slurm rsh (the run's private
#     /temp, and TASKVANE_SLURM_TEMP=site), the SSH rsh over its shared
#     connection and a bare ssh that opens a connection of its own;
#   - a batch of JOBS new-mode jobs and one of CLASSIC classic-mode jobs on the
#     16 places, through srun (RUN --slurm) and through ssh (RUN with a host list
#     of the same places, in the same order), connections opened afresh by each
#     SSH batch.
# Each node has an sshd of its own in its network, UTS and pid namespaces, in a
# mount namespace where /temp is the node's folder of the bench and the login
# user's home holds what ssh needs; the keys are made in the bench's folder.
# Every figure is a median; the sides take turns, in turned-round order every
# other round. Needs root and what the Slurm bed needs (tests/slurm/README.md).
#
#   bench/slurm_ssh.sh [TASKVANE_BINARY]   (the adapters from libexec/taskvane beside it)
#   JOBS=200 CLASSIC=48 ROUNDS=3 CALLS=20 bench/slurm_ssh.sh
set -eu
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
needs_root "a Slurm bed and sshd hosts"
jobs=${JOBS:-200}
classic=${CLASSIC:-48}
rounds=${ROUNDS:-3}
calls=${CALLS:-20}
if [ $# -ge 1 ]; then
  bench_taskvane "$@"
else
  build_bench taskvane rcp rsh slurm_rcp slurm_rsh
  taskvane=$top/build-bench/taskvane
fi
adapters=$(cd "${ADAPTERS:-$(dirname "$taskvane")/libexec/taskvane}" && pwd)
for a in rcp rsh slurm/rcp slurm/rsh; do
  [ -x "$adapters/$a" ] || { echo "slurm_ssh: no $a in $adapters" >&2; exit 1; }
done
slurm=$top/tests/slurm/slurm.sh

# Not below /tmp, which every node has its own of; the bed's user must reach it.
scratch=$(mktemp -d /var/tmp/tvsb.XXXXXX)
chmod 755 "$scratch"
bed=$scratch/bed
cleanup() {
  if [ -f "$bed/.slurmbed" ]; then "$slurm" stop "$bed"; fi
  rm -rf -- "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
"$slurm" start "$bed" 4
user=$(cat "$bed/user")
home=$bed/home

# The SSH hosts: the files of tests/cluster's hosts, one sshd per node.
# shellcheck source=../tests/cluster/sshd_host.sh
. "$top/tests/cluster/sshd_host.sh"
address_of() { echo "198.19.1.$1"; }
ssh_dir=$scratch/ssh
mkdir -m 755 "$ssh_dir"
ssh-keygen -q -t ed25519 -N '' -C taskvane-bench -f "$ssh_dir/client_key"
: >"$ssh_dir/known_hosts"
# Run as root in a node's namespaces, in a mount namespace of its own: a stand-in
# root (a tmpfs, a bind of each top-level folder) with the node's folder on /temp,
# a /run of its own for sshd, and the login user's home and password entry
# replaced. The bed's user has a locked password ("!"), which sshd refuses
# without PAM: this sshd alone sees it unlocked, without a password.
# shellcheck disable=SC2016 # for the node's shell
printf '%s\n' 'set -e' 'n=$1 h=$2 u=$3 r=$1/root' 'mkdir "$r"' 'mount -t tmpfs bench "$r"' \
  'for e in /*; do' '  b=${e#/}' '  case $b in proc | temp | run | lost+found) continue ;; esac' \
  '  if [ -L "$e" ]; then ln -s "$(readlink "$e")" "$r/$b"' \
  '  elif [ -d "$e" ]; then mkdir "$r/$b" && mount --rbind "$e" "$r/$b"; fi' 'done' \
  'mkdir "$r/proc" "$r/temp" "$r/run"' 'mount --rbind /proc "$r/proc"' \
  'mount --bind "$n/temp" "$r/temp"' 'mount -t tmpfs run "$r/run"' 'mkdir -m 755 "$r/run/sshd"' \
  'mount --bind "$n/home" "$r$h"' \
  'awk -F: -v OFS=: -v u="$u" '\''$1 == u { $2 = "*" } { print }'\'' /etc/shadow >"$n/shadow"' \
  'chmod 600 "$n/shadow"' 'mount --bind "$n/shadow" "$r/etc/shadow"' \
  'exec chroot "$r" /usr/sbin/sshd -D -e -f "$n/sshd_config"' >"$ssh_dir/sshd.sh"
k=1
while [ $k -le 4 ]; do
  node=$ssh_dir/node$k
  mkdir -m 755 "$node"
  make_host_files "$node" "node$k" "$(address_of $k):22" "$user" "$ssh_dir/client_key.pub" \
    >>"$ssh_dir/known_hosts"
  "$slurm" on "$bed" "node$k" unshare --mount sh "$ssh_dir/sshd.sh" "$node" "$home" "$user" \
    </dev/null >"$node/sshd.log" 2>&1 &
  k=$((k + 1))
done
client_ssh_config "$ssh_dir" 4 198.19.1.250 22 "$user" >"$ssh_dir/ssh_config"
chown "$user:" "$ssh_dir/client_key" "$ssh_dir/client_key.pub"
listens() { grep -q "^Server listening" "$ssh_dir/node$1/sshd.log"; }
k=1
while [ $k -le 4 ]; do
  wait_until 10 listens $k || { cat "$ssh_dir/node$k/sshd.log" >&2; echo "slurm_ssh: node$k's sshd did not start" >&2; exit 1; }
  k=$((k + 1))
done

# An installed tree, so that each side finds its adapters as an installed
# taskvane does: PREFIX/bin/taskvane, PREFIX/libexec/taskvane/{,slurm/}.
work=$home/bench
mkdir -p "$work/tv/bin" "$work/tv/libexec/taskvane/slurm"
cp "$taskvane" "$work/tv/bin/"
cp "$adapters/rcp" "$adapters/rsh" "$work/tv/libexec/taskvane/"
cp "$adapters/slurm/rcp" "$adapters/slurm/rsh" "$work/tv/libexec/taskvane/slurm/"
printf '#!/bin/sh\nexec tr a-z A-Z\n' >"$work/up.sh"
printf '#!/bin/sh\nexec tr a-z A-Z </temp/infile >/temp/outfile\n' >"$work/cup.sh"
chmod 755 "$work/up.sh" "$work/cup.sh"
printf 'a few words of input\n' >"$work/in"
k=1
while [ $k -le 4 ]; do echo "node1 node2 node3 node4"; k=$((k + 1)); done >"$work/hostlist.txt"
cat >"$work/alloc.sh" <<'EOF'
# In the allocation, as the bed's user: every timing a line "KIND SECONDS".
set -eu
work=$1 jobs=$2 classic=$3 rounds=$4 calls=$5 ssh_config=$6
tv=$work/tv/bin/taskvane
slurm_adapters=$work/tv/libexec/taskvane/slurm
ssh_adapters=$work/tv/libexec/taskvane
export TASKVANE_SSH_CONFIG=$ssh_config
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
n=0
# A batch in a fresh folder; SIDE is slurm or ssh, MODE std or file.
batch() { # SIDE MODE COUNT
  n=$((n + 1))
  d=$work/run$n
  mkdir "$d" "$d/tmp"
  if [ "$2" = std ]; then prog=up.sh; else prog=cup.sh; fi
  cp "$work/$prog" "$work/in" "$d/"
  i=1
  while [ $i -le "$3" ]; do
    : >"$d/out$i"
    echo "$2 $prog in out$i"
    i=$((i + 1))
  done >"$d/joblist.txt"
  if [ "$1" = ssh ]; then cp "$work/hostlist.txt" "$d/"; fi
  t0=$(now)
  st=0
  if [ "$1" = slurm ]; then
    (cd "$d" && "$tv" RUN --slurm) >"$d/console" 2>&1 || st=$?
  else
    (cd "$d" && TMPDIR=$d/tmp "$tv" RUN) >"$d/console" 2>&1 || st=$?
  fi
  t1=$(now)
  [ $st -eq 1 ] || { cat "$d/console" >&2; echo "the $1 batch ($2) ended with $st" >&2; exit 1; }
  echo "$1-$2 $(seconds "$t0" "$t1")"
}
# One command on node1, each kind in turn, its order turned every time.
mkdir "$work/one" "$work/one/tmp"
cd "$work/one"
export TASKVANE_MASTER=$$.1
export TMPDIR=$work/one/tmp
"$ssh_adapters/rsh" node1 true
one() { # KIND
  case $1 in
    1) srun --jobid="$SLURM_JOB_ID" --overlap -N1 -n1 -w node1 true ;;
    2) "$slurm_adapters/rsh" node1 true ;;
    3) TASKVANE_SLURM_TEMP=site "$slurm_adapters/rsh" node1 true ;;
    4) "$ssh_adapters/rsh" node1 true ;;
    5) ssh -F "$ssh_config" -o ControlPath=none node1 true ;;
  esac
}
i=0
while [ $i -lt "$calls" ]; do
  for k in 1 2 3 4 5; do
    kind=$(((k + i) % 5 + 1))
    t0=$(now)
    one $kind
    t1=$(now)
    echo "one-$kind $(seconds "$t0" "$t1")"
  done
  i=$((i + 1))
done
"$slurm_adapters/rsh" --taskvane-clean node1
cd "$work"
unset TASKVANE_MASTER TMPDIR
r=1
while [ $r -le "$rounds" ]; do
  if [ $((r % 2)) -eq 1 ]; then order="slurm ssh"; else order="ssh slurm"; fi
  for side in $order; do batch "$side" std "$jobs"; done
  for side in $order; do batch "$side" file "$classic"; done
  r=$((r + 1))
done
EOF
chown -R "$user:" "$work"

echo "slurm_ssh: $jobs new-mode and $classic classic jobs on 4x4 places, $rounds rounds; $calls commands of each kind" >&2
(cd "$work" && "$slurm" user "$bed" salloc -N4 --ntasks-per-node=4 --no-kill \
  sh "$work/alloc.sh" "$work" "$jobs" "$classic" "$rounds" "$calls" "$ssh_dir/ssh_config") \
  >"$scratch/times" 2>"$scratch/salloc.err" ||
  { cat "$scratch/salloc.err" >&2; echo "slurm_ssh: the allocation failed" >&2; exit 1; }

col() { awk -v k="$1" '$1 == k { print $2 }' "$scratch/times" | median; }
ms() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ssh_one=$(col one-4)
echo "One command on node1, ms (median of $calls):"
for k in 1:"bare srun step" 2:"Slurm rsh, private /temp" 3:"Slurm rsh, the site's /temp" \
  4:"SSH rsh, shared connection" 5:"bare ssh, a connection of its own"; do
  t=$(col "one-${k%%:*}")
  printf '  %-36s %6s ms  %6sx SSH rsh\n' "${k#*:}" "$(ms "$t")" "$(ratio "$t" "$ssh_one")"
done
echo "Batches, wall seconds (median of $rounds):"
for mode in std:"$jobs new-mode jobs" file:"$classic classic jobs"; do
  s=$(col "slurm-${mode%%:*}")
  h=$(col "ssh-${mode%%:*}")
  printf '  %-20s srun %7.2f s  ssh %7.2f s  srun/ssh %5sx\n' "${mode#*:}" "$s" "$h" "$(ratio "$s" "$h")"
done
