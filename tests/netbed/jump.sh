#!/bin/sh
# Many hosts reached through one ProxyJump host whose sshd keeps the default
# MaxStartups (10:30:100), every place starting at once: the adapters open a few
# connections at a time (TASKVANE_SSH_OPENING) and try again a start the jump host
# dropped before the login, so no host is declared not valid and every job
# completes on the host it started on. NETBED_JUMP_HOSTS sets the number of hosts
# (default 250, at most 250: about 80 s on two cores).
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
hosts=${NETBED_JUMP_HOSTS:-250}
NETBED_JUMP=yes start_bed "$hosts"

cd "$work" || exit 1
write_programs 1
k=1
while [ $k -le "$hosts" ]; do
  { echo "job$k"; all_bytes; } >in$k.bin
  : >out$k.bin
  if [ $((k % 2)) -eq 1 ]; then mode="std"; else mode="file"; fi
  echo "$mode $mode.sh in$k.bin out$k.bin"
  echo "node$k" >&3
  k=$((k + 1))
done >joblist.txt 3>hostlist.txt

began=$(date +%s)
# timeout only turns a hang into a failure here.
status=0
on_master timeout 250 "$taskvane" RUN --log run.log >"$scratch/out" 2>"$scratch/err" || status=$?
took=$(($(date +%s) - began))
[ "$status" -ne 124 ] || fail "the run did not end within 250 s"
[ "$status" -eq 1 ] || { tail -n 20 "$scratch/out" "$scratch/err" >&2; fail "exit status $status, expected 1"; }
echo "$hosts hosts behind the jump host: the run took $took s"
invalid=$(grep -c "is not a valid host" status.txt || true)
[ "$invalid" -eq 0 ] || {
  grep "is not a valid host" status.txt | head >&2
  grep -E "rcp: |rsh: " "$scratch/out" "$scratch/err" | head >&2
  fail "$invalid healthy hosts declared not valid"
}
[ "$(grep -c "is a valid host" status.txt)" -eq "$hosts" ] || fail "not every host is in status.txt as valid"
[ "$(tail -n +2 run.log | cut -f8 | sort | uniq -c | awk '{print $1, $2}')" = "$hosts completed" ] ||
  fail "not every job completed: $(tail -n +2 run.log | cut -f8 | sort | uniq -c)"
k=1
while [ $k -le "$hosts" ]; do
  { echo "node$k"; cat in$k.bin; } >expected
  same_bytes out$k.bin expected "out$k.bin"
  k=$((k + 1))
done
echo "PASS: $hosts hosts behind one jump host with sshd's default MaxStartups, all valid, every job completed"
