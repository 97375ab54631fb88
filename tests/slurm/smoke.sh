#!/bin/sh
# The Slurm bed itself: 4 nodes start; in one allocation made as a user who is not
# root (salloc --no-kill), one srun step per node passes binary stdin and stdout
# byte for byte, a step's exit status and stderr pass through, every node's /tmp is
# its own, the user makes a user namespace on a node and runs as its own uid in a
# stand-in root with the node's folder bound on /temp, and scontrol gives
# MaxStepCount. A node goes down and comes back, a node's slurmd is killed and
# started again. After stop nothing of the bed is left: no process, no mount, no
# namespace, no folder. Prints how long the start, the checks and the stop took.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

began=$(now)
start_bed 4
started=$(now)
user=$(cat "$bed/user")
uid=$(id -u "$user")
gid=$(id -g "$user")
# The bed's namespaces, to be looked for once it has stopped: every process of the
# bed is in the controller's network namespace or in a node's.
namespaces=""
while read -r pid _ what; do
  case $what in *-net) namespaces="$namespaces $(readlink "/proc/$pid/ns/net")" ;; esac
done <"$bed/pids"

work=$bed/home/smoke
mkdir "$work"
k=1
while [ $k -le 4 ]; do
  { echo "input of node$k"; unended_bytes; } >"$work/in$k.bin"
  { echo "node$k"; cat "$work/in$k.bin"; } >"$scratch/want$k.bin"
  k=$((k + 1))
done
# The step on a node: the user makes a user namespace mapped to root, builds a
# stand-in root there (a tmpfs, a bind of each top-level folder, the node's folder
# on /temp) and enters it in a second user namespace mapped back to its own uid.
# shellcheck disable=SC2016 # for the node's shell
printf '%s\n' 'set -eu' 'd=/tmp/smoke-root.$$' 'mkdir -m 700 "$d" "$d/root" "$d/temp"' \
  'echo "from the node" >"$d/temp/in"' \
  'unshare --user --map-root-user --mount /bin/sh -c '\''
  r=$1/root
  mount -t tmpfs smoke "$r"
  for e in /*; do
    name=${e#/}
    case $name in proc | tmp | temp | lost+found) continue ;; esac
    if [ -L "$e" ]; then ln -s "$(readlink "$e")" "$r/$name"
    elif [ -d "$e" ]; then mkdir "$r/$name" && mount --rbind "$e" "$r/$name"
    fi
  done
  mkdir "$r/proc" "$r/tmp" "$r/temp"
  mount --rbind /proc "$r/proc"
  mount --bind "$1/temp" "$r/temp"
  exec unshare --user --map-user="$2" --map-group="$3" --root="$r" /bin/sh -c \
    "id -u; id -g; cat /temp/in; echo written >/temp/out"
'\'' root "$d" "$(id -u)" "$(id -g)"' \
  'cat "$d/temp/out"' 'stat -c %u "$d/temp/out"' 'rm -rf "$d"' >"$work/stand-in-root.sh"
# What runs in the allocation, as the user: each check's output in files of $work.
# shellcheck disable=SC2016 # for the allocation's shell
printf '%s\n' 'set -u' 'step() { srun --jobid="$SLURM_JOB_ID" --overlap -N1 -n1 -w "$@"; }' \
  'echo "$SLURM_JOB_NODELIST $SLURM_TASKS_PER_NODE" >alloc.txt' \
  'for k in 1 2 3 4; do' \
  '  step "node$k" /bin/sh -c "hostname; cat" <"in$k.bin" >"out$k.bin" 2>"err$k.txt"' \
  '  echo $? >"status$k.txt"' \
  'done' \
  'step node2 /bin/sh -c "echo to stderr >&2; printf out; exit 7" </dev/null >out7.bin 2>err7.txt' \
  'echo $? >status7.txt' \
  'step node1 /bin/sh -c "echo mine >/tmp/smoke-node1" </dev/null' \
  'step node2 ls -A /tmp </dev/null >tmp2.txt' \
  'step node3 unshare --user --map-user="$(id -u)" --map-group="$(id -g)" --mount true </dev/null 2>userns.err' \
  'echo $? >userns.txt' \
  'step node4 /bin/sh "$PWD/stand-in-root.sh" </dev/null >root.txt 2>root.err' \
  'echo $? >root-status.txt' \
  'scontrol show config >config.txt' >"$work/alloc.sh"
chown -R "$user:" "$work"

status=0
(cd "$work" && as_user salloc -N4 --ntasks-per-node=4 --no-kill /bin/sh alloc.sh) \
  >"$scratch/salloc.out" 2>"$scratch/salloc.err" || status=$?
[ $status -eq 0 ] || { cat "$scratch/salloc.err" >&2; fail "salloc ended with $status"; }
checked=$(now)

cd "$work"
[ "$(cat alloc.txt)" = "node[1-4] 4(x4)" ] || fail "the allocation: $(cat alloc.txt), expected node[1-4] 4(x4)"
k=1
while [ $k -le 4 ]; do
  [ "$(cat "status$k.txt")" = 0 ] || { cat "err$k.txt" >&2; fail "the step on node$k ended with $(cat "status$k.txt")"; }
  same_bytes "out$k.bin" "$scratch/want$k.bin" "the output of node$k"
  [ ! -s "err$k.txt" ] || { cat "err$k.txt" >&2; fail "the step on node$k wrote to stderr"; }
  k=$((k + 1))
done
[ "$(cat status7.txt)" = 7 ] || fail "a step that exits 7: srun ended with $(cat status7.txt)"
[ "$(cat out7.bin)" = out ] || fail "a step that exits 7: stdout $(od -c out7.bin)"
grep -qx 'to stderr' err7.txt || { cat err7.txt >&2; fail "a step that exits 7: its stderr is missing"; }
echo "srun's own words for a status of 7: $(grep -v '^to stderr$' err7.txt || true)"

[ "$(cat "$bed/node1/tmp/smoke-node1")" = mine ] || fail "node1's /tmp is not the bed's node1/tmp"
! grep -q smoke-node1 tmp2.txt || fail "node2 sees node1's /tmp"
[ ! -e /tmp/smoke-node1 ] || fail "node1's /tmp is the machine's"

[ "$(cat userns.txt)" = 0 ] || { cat userns.err >&2; fail "the user cannot make a user namespace on a node"; }
[ "$(cat root-status.txt)" = 0 ] || { cat root.err >&2; fail "the stand-in root on a node failed"; }
printf '%s\n' "$uid" "$gid" "from the node" written "$uid" >"$scratch/want-root.txt"
same_bytes root.txt "$scratch/want-root.txt" "the stand-in root's output (uid, gid, /temp read and written)"

grep -Eq '^MaxStepCount += 40000$' config.txt || fail "scontrol show config: no MaxStepCount = 40000"

# The allocation has ended: no job, no step, no process of it on a node.
[ -z "$("$slurm" run "$bed" squeue -h)" ] || fail "jobs are left: $("$slurm" run "$bed" squeue)"
node_is_clean() { # NODE
  [ -z "$("$slurm" procs "$bed" "$1")" ]
}
for node in node1 node2 node3 node4; do
  wait_until 10 node_is_clean $node || fail "processes are left on $node: $("$slurm" procs "$bed" $node)"
done
cd /

# The bed's faults: a node set down and back, a node's slurmd killed and started again.
state_is() { # NODE STATE
  [ "$("$slurm" run "$bed" sinfo -h -n "$1" -o %T)" = "$2" ]
}
"$slurm" down "$bed" node2
state_is node2 down || fail "node2 set down: $("$slurm" run "$bed" sinfo -h -n node2 -o %T)"
"$slurm" resume "$bed" node2
wait_until 10 state_is node2 idle || fail "node2 resumed is not idle"
"$slurm" kill "$bed" node3
! "$slurm" on "$bed" node3 ps -e -o comm= | grep -qx slurmd || fail "node3's slurmd was killed and runs"
"$slurm" restart "$bed" node3
wait_until 10 state_is node3 idle || fail "node3's slurmd started again: the node is not idle"

stopping=$(now)
"$slurm" stop "$bed"
stopped=$(now)
[ ! -e "$bed" ] || fail "$bed is left"
# Zombies are gone to this check: only the machine's init can take them away.
for ns in $namespaces; do
  inode=${ns#*[}
  inode=${inode%]}
  left=$(ps -e -o pid= -o netns= | awk -v ns="$inode" '$2 == ns { print $1 }')
  [ -z "$left" ] || fail "processes are left in the bed's network namespace $ns: $left"
  ! grep -q "$inode" /proc/self/mountinfo || fail "the namespace $ns is left mounted"
done
left=$(ps -u "$user" -o pid= -o stat= | awk '$2 !~ /^Z/ { print $1 }')
[ -z "$left" ] || fail "processes of $user are left: $left"
! grep -qF "$scratch" /proc/self/mountinfo || fail "mounts are left below $scratch"

echo "the bed started in $(seconds_between "$began" "$started") s, the checks took" \
  "$(seconds_between "$started" "$stopping") s (the allocation's $(seconds_between "$started" "$checked") s), it stopped in $(seconds_between "$stopping" "$stopped") s;" \
  "all in $(seconds_between "$began" "$stopped") s"
