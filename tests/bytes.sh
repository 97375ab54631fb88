# Sourced by the test sets' common.sh (tests/integration, tests/slurm): the bytes a
# test sends and the one way it compares them. The sourcing script defines fail.
# shellcheck shell=sh

# FILE holds exactly the bytes of EXPECTED_FILE.
same_bytes() { # FILE EXPECTED_FILE WHAT
  cmp -s "$1" "$2" && return 0
  echo "--- expected $3:" >&2
  od -c "$2" | head -40 >&2
  echo "--- got:" >&2
  od -c "$1" | head -40 >&2
  fail "$3 differs"
}

# Every byte value once, with CR LF, a lone CR and byte 26 among them: a text-mode
# copy anywhere on the way would change it.
all_bytes() {
  i=0
  while [ $i -lt 256 ]; do
    # shellcheck disable=SC2059
    printf "\\$(printf %03o $i)"
    i=$((i + 1))
  done
  printf 'line\r\nlone\rcr\032after 26\n'
}
