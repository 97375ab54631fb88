#!/bin/sh
# Copies replace their target whole, on the host and on the master: a program that
# is running is replaced, not written into (no "Text file busy"); a copy that fails,
# also one cut off half-way by a host that dies, leaves the old file as it was and
# no temporary file. A copy back never writes through a linked folder.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
start_cluster 2

cd "$work" || exit 1
t1=$(host_temp node1)
t2=$(host_temp node2)

no_temp_files() { # FOLDER WHAT
  left=$(find "$1" -name '.*.rcp*')
  [ -z "$left" ] || fail "$2 left the temporary file $left"
}

# The copy back to out.txt has bytes in its temporary file.
copy_arriving() {
  [ -n "$(find "$work" -name '.out.txt.rcp*' -size +0c)" ]
}

unchanged() { # FILE MODE WHAT
  same_bytes "$1" old "$3"
  [ "$(stat -c %a "$1")" = "$2" ] || fail "$3: the mode of $1 changed"
}

# A real program (only a running binary is "busy"), on node1 and on the master.
cp /bin/sleep "$t1/prog"
cp /bin/sleep prog
"$t1/prog" 600 &
host_run=$!
pids_to_end="$pids_to_end $host_run"
"$work/prog" 600 &
master_run=$!
pids_to_end="$pids_to_end $master_run"
printf '#!/bin/sh\necho new\n' >newprog
chmod 750 newprog
expect_status 0 "rcp onto the program running on node1" rcp -b /Taskvane/newprog node1:/temp/prog
same_bytes "$t1/prog" newprog "the program replaced on node1"
[ "$(stat -c %a "$t1/prog")" = 750 ] || fail "the program replaced on node1 lost its mode"
cp newprog "$t1/prog2"
expect_status 0 "rcp onto the program running on the master" rcp -b node1:/temp/prog2 /Taskvane/prog
same_bytes prog newprog "the program replaced on the master"
[ "$(stat -c %a prog)" = 750 ] || fail "the program replaced on the master lost its mode"
# shellcheck disable=SC2015 # the right side runs exactly when either test fails
kill -0 "$host_run" && kill -0 "$master_run" || fail "a running program was disturbed"
no_temp_files "$t1" "the copies onto running programs"
no_temp_files "$work" "the copies onto running programs"

# Names with a folder part, as taskvane's lists allow: the host's copy keeps the
# base name, the master's stays in its folder.
mkdir data
all_bytes >data/a.in
expect_status 0 "rcp of data/a.in into node1's /temp/" rcp -a /Taskvane/data/a.in node1:/temp/
same_bytes "$t1/a.in" data/a.in "data/a.in copied to node1"
expect_status 0 "rcp back to data/a.out" rcp -b node1:/temp/a.in /Taskvane/data/a.out
same_bytes data/a.out data/a.in "data/a.out fetched from node1"
no_temp_files "$work" "the copies with a folder part"

# Copies that fail before a byte moves, both ways: old files kept, nothing left.
printf 'old\n' >old
cp old out.txt
chmod 640 out.txt
cp old "$t1/infile"
chmod 604 "$t1/infile"
while IFS='|' read -r what from to file mode; do
  expect_status fail "$what" rcp -b "$from" "$to"
  unchanged "$file" "$mode" "$what"
done <<END
a copy back of a missing file|node1:/temp/missing|/Taskvane/out.txt|out.txt|640
a copy back of a folder|node1:/temp|/Taskvane/out.txt|out.txt|640
a copy back into a missing folder|node1:/temp/infile|/Taskvane/none/out.txt|out.txt|640
a copy of a missing file|/Taskvane/missing|node1:/temp/infile|$t1/infile|604
a copy into a missing folder|/Taskvane/out.txt|node1:/temp/none/infile|$t1/infile|604
END
no_temp_files "$t1" "the failed copies"
no_temp_files "$work" "the failed copies"

# A copy back whose folder is swapped for a link while its bytes arrive, as between
# a run's set-up and its fetch: the copy lands in the folder it opened, and nothing
# reaches where the link points. The copy is held still (SIGSTOP) for the swap.
mkdir data2 outside
truncate -s 512M "$t1/big"
big_arriving() {
  [ -n "$(find "$work/data2" -name '.big.rcp*' -size +0c)" ]
}
# shellcheck disable=SC2016
on_master sh -c 'rcp -b node1:/temp/big /Taskvane/data2/big & echo $! >/Taskvane/rcp.pid; wait $!' \
  >"$scratch/out" 2>"$scratch/err" &
copy=$!
wait_until 30 big_arriving || fail "the copy back of big never started"
kill -STOP "$(cat rcp.pid)"
mv data2 data2.moved
ln -s "$work/outside" data2
kill -CONT "$(cat rcp.pid)"
status=0
wait $copy || status=$?
[ "$status" -eq 0 ] || fail "the copy back into the swapped folder ended with $status"
[ -z "$(ls -A outside)" ] || fail "the copy back was written through the link: $(ls -A outside)"
[ "$(stat -c %s data2.moved/big)" -eq $((512 * 1024 * 1024)) ] ||
  fail "the copy back did not land in the folder it opened"
no_temp_files "$work" "the copy back into the swapped folder"
expect_status fail "rcp back through the linked folder" rcp -b node1:/temp/a.in /Taskvane/data2/a.in
[ -z "$(ls -A outside)" ] || fail "a copy back through a linked folder was written through it"
rm -rf data2 data2.moved outside "$t1/big" rcp.pid

# Copies back cut off half-way: their bytes were arriving (the temporary file has
# some) when the adapter was told to stop (SIGTERM, which it passes on to ssh), or
# when the host was killed. A sparse file: it costs the host no room, and takes
# seconds to copy.
truncate -s 8G "$t2/outfile"
for how in term kill; do
  # shellcheck disable=SC2016
  on_master sh -c 'rcp -b node2:/temp/outfile /Taskvane/out.txt & echo $! >/Taskvane/rcp.pid; wait $!' \
    >"$scratch/out" 2>"$scratch/err" &
  copy=$!
  wait_until 30 copy_arriving || fail "the copy back from node2 never started ($how)"
  case $how in
    term) kill -TERM "$(cat rcp.pid)" ;;
    kill) "$cluster" kill "$cdir" node2 ;;
  esac
  status=0
  wait $copy || status=$?
  [ "$status" -eq 255 ] || fail "the copy back cut off half-way ($how) ended with $status"
  case $how in
    term) stderr_is "rcp: node2: stopped by signal 15" "the copy back told to stop" ;;
    kill) case $(cat "$scratch/err") in "rcp: node2: "?*) ;; *) fail "no line naming node2" ;; esac ;;
  esac
  unchanged out.txt 640 "the copy back cut off half-way ($how)"
  no_temp_files "$work" "the copy back cut off half-way ($how)"
done
echo "PASS: copies replace their target whole, or leave it as it was"
