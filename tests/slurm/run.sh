#!/bin/sh
# RUN --slurm on the bed, as its user who is not root, in an allocation of 4 nodes
# of 4 tasks made with --no-kill: 200 new-mode and 100 classic jobs, inputs and
# outputs binary and without a final newline, every output byte for byte its own
# job's; the places are the allocation's (hostlist.txt is neither read nor
# written), spread over the nodes; the run ends with 1; then no step and no folder
# of the run is left on any node. Outside an allocation --slurm runs nothing. Then
# 12 of the jobs through sbatch, the master on the first node.
#   sh run.sh TASKVANE_BINARY
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

taskvane=${1:?usage: run.sh TASKVANE_BINARY}
adapters=${TASKVANE_ADAPTERS:?TASKVANE_ADAPTERS names the folder of the built adapters}/slurm
if [ ! -x "$adapters/rsh" ] || [ ! -x "$adapters/rcp" ]; then fail "no Slurm adapters in $adapters"; fi
start_bed 4
user=$(cat "$bed/user")

work=$bed/home/run
mkdir -p "$work/bin/slurm" "$work/batch"
cp "$taskvane" "$work/bin/taskvane"
cp "$adapters/rcp" "$adapters/rsh" "$work/bin/slurm/"
cd "$work/batch"
jobs=300
# A new-mode program: names its input's bytes with its job; a classic one: the same
# from /temp/infile to /temp/outfile.
# shellcheck disable=SC2016 # the programs' own expansions
printf '#!/bin/sh\nprintf "std %%s:" "$(hostname)"\ncat\n' >std.sh
# shellcheck disable=SC2016
printf '#!/bin/sh\n{ printf "file %%s:" "$(hostname)"; cat /temp/infile; } >/temp/outfile\n' >file.sh
chmod 755 std.sh file.sh
: >joblist.txt
k=1
while [ $k -le "$jobs" ]; do
  { printf 'job %d\n' $k; unended_bytes; } >"in$k.bin"
  : >"out$k.bin"
  if [ $((k % 3)) -eq 0 ]; then mode='file'; prog=file.sh; else mode='std'; prog=std.sh; fi
  echo "$mode $prog in$k.bin out$k.bin" >>joblist.txt
  k=$((k + 1))
done
echo "not-a-node" >hostlist.txt
cp hostlist.txt "$scratch/hostlist.before"
chown -R "$user:" "$work"

run_as_user() { # CMD...: in the batch's folder, with the Slurm adapters of the build
  (cd "$work/batch" && as_user env TASKVANE_SLURM_ADAPTERS="$work/bin/slurm" "$@")
}

# Outside an allocation.
status=0
run_as_user "$work/bin/taskvane" RUN --slurm >"$scratch/outside.out" 2>&1 || status=$?
[ $status -eq 255 ] || { cat "$scratch/outside.out" >&2; fail "outside an allocation: exit $status, expected 255"; }
grep -qF -- "--slurm runs inside a Slurm allocation (salloc or sbatch): SLURM_JOB_ID is not set" \
  "$scratch/outside.out" || { cat "$scratch/outside.out" >&2; fail "outside an allocation: no error line"; }
[ ! -e status.txt ] || fail "outside an allocation a status.txt was made"

status=0
run_as_user salloc -N4 --ntasks-per-node=4 --no-kill "$work/bin/taskvane" RUN --slurm --max-jobs "$jobs" \
  >"$scratch/run.out" 2>"$scratch/run.err" || status=$?
show() { cat "$scratch/run.out" "$scratch/run.err" >&2; }
[ $status -eq 1 ] || { show; fail "RUN --slurm ended with $status, expected 1"; }

k=1
while [ $k -le "$jobs" ]; do
  if [ $((k % 3)) -eq 0 ]; then mode='file'; else mode='std'; fi
  node=$(sed -n 's/^[a-z]* \(node[1-4]\):.*/\1/p' "out$k.bin" | head -n 1)
  [ -n "$node" ] || { show; fail "out$k.bin names no node"; }
  { printf '%s %s:job %d\n' "$mode" "$node" $k; unended_bytes; } >"$scratch/want"
  same_bytes "out$k.bin" "$scratch/want" "out$k.bin"
  k=$((k + 1))
done
same_bytes hostlist.txt "$scratch/hostlist.before" "hostlist.txt"
for n in 1 2 3 4; do
  grep -qx "node$n is a valid host.$(printf '\r')" status.txt ||
    { cat status.txt >&2; fail "status.txt does not list node$n as a valid place"; }
done
# The places go round the nodes (node1 node2 node3 node4 node1 ...), so that the
# first jobs spread over them: status.txt lists them in that order.
grep -E "^node[1-4] is (not )?a valid host" status.txt | cut -d' ' -f1 >"$scratch/places"
printf 'node1\nnode2\nnode3\nnode4\n' >"$scratch/round"
for _ in 1 2 3; do cat "$scratch/round"; done >>"$scratch/round4"
cat "$scratch/round" "$scratch/round4" >"$scratch/want-places"
same_bytes "$scratch/places" "$scratch/want-places" "the places in status.txt"

no_step() { [ -z "$("$slurm" run "$bed" squeue -h -s)" ]; }
wait_until 10 no_step || fail "steps are left: $("$slurm" run "$bed" squeue -s)"
for n in 1 2 3 4; do
  left=$(find "$bed/node$n/tmp" -maxdepth 1 -name 'taskvane-*' 2>/dev/null)
  [ -z "$left" ] || fail "node$n keeps the run's folder: $left"
done
# Through sbatch, as the README shows it: the master runs on the first node, beside
# the steps of its own run, and its clean-up there ends nothing of its own side.
sb=$work/sbatch
mkdir "$sb"
cp std.sh file.sh "$sb/"
for k in 1 2 3 4 5 6 7 8 9 10 11 12; do
  cp "in$k.bin" "$sb/"
  : >"$sb/out$k.bin"
  sed -n "${k}p" joblist.txt >>"$sb/joblist.txt"
done
cat >"$work/batch.sh" <<EOF
#!/bin/sh
#SBATCH --nodes=4 --ntasks-per-node=4 --no-kill
cd "$sb" || exit 1
hostname >master-node
taskvane RUN --slurm
EOF
chown -R "$user:" "$work"
status=0
(cd "$work" && as_user env PATH="$work/bin:$PATH" TASKVANE_SLURM_ADAPTERS="$work/bin/slurm" \
  sbatch --wait --output="$work/sbatch.out" batch.sh >"$scratch/sbatch.out" 2>&1) || status=$?
showb() { cat "$scratch/sbatch.out" "$work/sbatch.out" >&2; }
[ $status -eq 1 ] || { showb; fail "RUN --slurm in sbatch ended with $status, expected 1"; }
[ "$(cat "$sb/master-node")" = node1 ] || { showb; fail "the sbatch's master ran on $(cat "$sb/master-node")"; }
! grep -q 'ERROR\|rsh:\|rcp:' "$work/sbatch.out" || { showb; fail "RUN --slurm in sbatch said a fault"; }
for k in 1 2 3 4 5 6 7 8 9 10 11 12; do
  if [ $((k % 3)) -eq 0 ]; then mode='file'; else mode='std'; fi
  node=$(sed -n 's/^[a-z]* \(node[1-4]\):.*/\1/p' "$sb/out$k.bin" | head -n 1)
  { printf '%s %s:job %d\n' "$mode" "$node" $k; unended_bytes; } >"$scratch/want"
  same_bytes "$sb/out$k.bin" "$scratch/want" "sbatch/out$k.bin"
done
wait_until 10 no_step || fail "sbatch: steps are left: $("$slurm" run "$bed" squeue -s)"
for n in 1 2 3 4; do
  left=$(find "$bed/node$n/tmp" -maxdepth 1 -name 'taskvane-*' 2>/dev/null)
  [ -z "$left" ] || fail "sbatch: node$n keeps the run's folder: $left"
done
echo "PASS: RUN --slurm ran 300 jobs of both modes on 4x4 places byte for byte, and 12 through sbatch, and left nothing on the nodes"
