#!/bin/sh
# RUN and TRANSFER over real SSH from a folder that is not /Taskvane, while
# /Taskvane holds other files of the same names: the programs, inputs and outputs
# are the master's folder's, and /Taskvane's stay as they were. A user's rcp that
# does not say it reads TASKVANE_HOME is refused there before anything is opened.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
start_cluster 2

# The master's folder; $work is bound on /Taskvane.
here=$scratch/elsewhere
mkdir "$here"

# Runs CMD... as the master in $here, with $work on /Taskvane.
in_here() {
  TMPDIR=$scratch "$cluster" master "$cdir" "$work" --in "$here" env PATH="$adapters:$PATH" "$@"
}

# The same names in both folders, each program saying whose it is.
for folder in "$work" "$here"; do
  name=${folder##*/}
  printf '#!/bin/sh\necho "I am the program of %s"\nexec cat\n' "$name" >"$folder/count"
  printf '#!/bin/sh\n{ echo "classic of %s"; cat /temp/infile; } >>/temp/outfile\n' "$name" \
    >"$folder/classic.sh"
  chmod 755 "$folder/count" "$folder/classic.sh"
  printf 'the fox of %s\n' "$name" >"$folder/fox.txt"
  printf 'old output of %s\n' "$name" >"$folder/fox.out"
  printf 'old classic output of %s\n' "$name" >"$folder/fox2.out"
  printf 'data of %s\n' "$name" >"$folder/data.txt"
  printf 'std count fox.txt fox.out\nfile classic.sh fox.txt fox2.out\n' >"$folder/joblist.txt"
  printf 'node1\nnode2\n' >"$folder/hostlist.txt"
done
(cd "$work" && ls -l --time-style=full-iso . && cat ./*) >"$scratch/work_before"

status=0
in_here "$taskvane" RUN >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" -eq 1 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "RUN: exit status $status, expected 1"; }
printf 'I am the program of elsewhere\nthe fox of elsewhere\n' >"$scratch/expected1"
same_bytes "$here/fox.out" "$scratch/expected1" "the new-mode output"
host=$(sed -n 's/^Running (classic.sh fox.txt fox2.out) on \(node[12]\) at .*/\1/p' "$scratch/out")
[ -n "$host" ] || { cat "$scratch/out" >&2; fail "no line of the classic job"; }
printf 'old classic output of elsewhere\nclassic of elsewhere\nthe fox of elsewhere\n' \
  >"$scratch/expected2"
same_bytes "$here/fox2.out" "$scratch/expected2" "the classic-mode output"
grep -q 'There are 2 valid jobs' "$here/status.txt" || fail "status.txt in the master's folder"
[ ! -e "$work/status.txt" ] || fail "RUN wrote status.txt into /Taskvane"
[ ! -e "$work/taskvane.lock" ] || fail "RUN took /Taskvane's lock"

# TRANSFER: the master's folder's file, and one that only it holds.
printf 'only here\n' >"$here/mine.txt"
for file in data.txt mine.txt; do
  status=0
  in_here "$taskvane" TRANSFER "$file" node1 >"$scratch/out" 2>"$scratch/err" || status=$?
  [ "$status" -eq 1 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "TRANSFER $file: exit status $status"; }
  same_bytes "$(host_temp node1)/$file" "$here/$file" "node1's copy of $file"
done
(cd "$work" && ls -l --time-style=full-iso . && cat ./*) >"$scratch/work_after"
same_bytes "$scratch/work_after" "$scratch/work_before" "/Taskvane's files"

# A user's rcp that copies as rcp does but does not answer: refused there, and
# taken in /Taskvane itself.
mkdir "$scratch/own"
# shellcheck disable=SC2016 # $1 and $@ are the script's own
printf '#!/bin/sh\n[ "$1" = --taskvane-adapter ] && exit 1\nexec %s "$@"\n' "$adapters/rcp" \
  >"$scratch/own/rcp"
chmod 755 "$scratch/own/rcp"
rm -f "$here/status.txt" "$here/taskvane.lock" "$here/taskvane.commands"
status=0
in_here env PATH="$scratch/own:$adapters:$PATH" "$taskvane" RUN >"$scratch/out" 2>"$scratch/err" ||
  status=$?
[ "$status" -eq 255 ] || fail "RUN with the user's rcp: exit status $status, expected 255"
crlf "*** ERROR in main() - the current folder is not /Taskvane, and the rcp on PATH does not read /Taskvane/ as the current folder; cd /Taskvane " >"$scratch/expected"
tail -n 1 "$scratch/out" >"$scratch/last"
same_bytes "$scratch/last" "$scratch/expected" "the refusal"
for f in status.txt taskvane.lock taskvane.commands; do
  [ ! -e "$here/$f" ] || fail "the refused RUN made $f"
done
status=0
on_master env PATH="$scratch/own:$adapters:$PATH" "$taskvane" RUN >"$scratch/out" 2>"$scratch/err" ||
  status=$?
[ "$status" -eq 1 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "RUN in /Taskvane with the user's rcp: exit status $status"; }
printf 'I am the program of work\nthe fox of work\n' >"$scratch/expected1"
same_bytes "$work/fox.out" "$scratch/expected1" "the output in /Taskvane"
echo "PASS: RUN and TRANSFER from a folder that is not /Taskvane"
