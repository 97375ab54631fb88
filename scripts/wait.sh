# Sourced by the scripts, tests and benches that wait for something to happen: a
# file, a listening port, a process that ends.
#
#   short_pause [SECONDS]             a moment (default 0.05 s; below 1 s), then on
#   wait_until SECONDS CMD...         CMD... again and again until it succeeds
#   wait_while SECONDS CMD...         CMD... again and again until it fails
#
# Both waits end with status 1 once SECONDS have passed: the caller says what it
# waited for. CMD... runs in this shell, so it may be a function that ends the
# script, as when what it waits for can no longer come.
# shellcheck shell=sh

# POSIX sleep takes whole seconds only, too coarse for a poll; GNU coreutils' and
# busybox's take fractions. This is the one place that asks for one; where the
# system's sleep refuses it, a whole second is slow but still right.
# shellcheck disable=SC2120 # SECONDS comes from the scripts that source this
short_pause() { # [SECONDS]
  sleep "${1:-0.05}" 2>/dev/null || sleep 1
}

# By the clock, not by a count of pauses: CMD... may itself take a while (a
# command in a namespace, a listing of processes), and the time given is meant.
wait_until() { # SECONDS CMD...
  wait_end=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -le "$wait_end" ] || return 1
    # shellcheck disable=SC2119 # the default pause
    short_pause
  done
}

wait_while() { # SECONDS CMD...
  wait_seconds=$1
  shift
  wait_until "$wait_seconds" wait_fails "$@"
}

wait_fails() { # CMD...
  ! "$@"
}
