#!/bin/sh
# TRANSFER over real SSH: to a real host (the bytes arrive unchanged, with the file's
# own mode, over an older copy), to the unreachable host and of a missing file.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
start_cluster 1

cd "$work" || exit 1
all_bytes >data.bin
chmod 640 data.bin
printf 'older copy\n' >"$(host_temp node1)/data.bin"
chmod 755 "$(host_temp node1)/data.bin"

# command word, file, host, exit status, last console line
while IFS='|' read -r word file host want last; do
  run_taskvane "$word" "$file" "$host"
  crlf "Transferring file $file to host $host... " "$last" >expected
  same_bytes "$scratch/out" expected "console of TRANSFER $file $host"
  [ "$status" -eq "$want" ] || fail "TRANSFER $file $host: exit status $status, expected $want"
  # A failed copy shows rcp's own message; a missing file is refused before rcp.
  case $last in
    *"rcp failed"*)
      [ -s "$scratch/err" ] || fail "TRANSFER $file $host: rcp's own message is missing" ;;
  esac
done <<'EOF'
TRANSFER|data.bin|node1|1|File transfer complete 
transfer|data.bin|unreachable|255|*** ERROR in transfer() - rcp failed 
Transfer|nothing.bin|node1|255|*** ERROR in transfer() - unable to open file nothing.bin 
EOF

same_bytes "$(host_temp node1)/data.bin" data.bin "the copy on node1"
mode=$(stat -c %a "$(host_temp node1)/data.bin")
[ "$mode" = 640 ] || fail "the copy on node1 has mode $mode, expected 640"
[ ! -e "$(host_temp node1)/nothing.bin" ] || fail "a missing file left a copy"
echo "PASS: TRANSFER over SSH"
