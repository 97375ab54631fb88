#!/bin/sh
# The Windows package as users get it, over PuTTY: taskvane.exe, unpacked from
# taskvane-VERSION-win64.zip, runs under Wine as the master of the cluster with
# TASKVANE_SSH_CLIENT=plink, and the package's own rcp.exe and rsh.exe start
# plink.exe (built from Debian's putty source by scripts/plink-exe). Each host is a
# PuTTY saved session in the Wine prefix's registry: address, port, user, a .ppk
# key made with puttygen and the host's key as its only accepted one.
#   sh windows_plink.sh TASKVANE_EXE WINE CASE
# TASKVANE_EXE is only common.sh's: the package's taskvane.exe is the one run.
# TASKVANE_WINDOWS_ZIP and TASKVANE_PLINK_EXE name the package and plink.exe.
# CASE:
#   batch        jobs of both modes on 3 hosts, with sharing and without: outputs
#                byte for byte, logins per host in the hosts' sshd logs
#   failures     an unreachable name and a session whose host key is wrong
#   host_killed  a host killed while its job runs: the job moves
#   time_limit   a program past --time-limit is gone from its host afterwards
#   ctrl_c       the same program, the run stopped by Ctrl-C
# After every run no plink may be left 15 s later, nor an adapter holding one.
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
# Before CTest's TIMEOUT of 300 s, so that a hang still stops the hosts.
start_watchdog 240
wine=${2:?usage: sh windows_plink.sh TASKVANE_EXE WINE CASE}
case=${3:?the case: batch, failures, host_killed, time_limit or ctrl_c}
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ -f "${TASKVANE_WINDOWS_ZIP:-}" ] ||
  skip "no Windows package in TASKVANE_WINDOWS_ZIP (TARGET=windows scripts/package makes it)"
[ -f "${TASKVANE_PLINK_EXE:-}" ] ||
  skip "no plink.exe in TASKVANE_PLINK_EXE (scripts/plink-exe builds it)"
command -v puttygen >/dev/null || skip "no puttygen for the .ppk key (install putty-tools)"
[ -x "$wine" ] || skip "no Wine at $wine"

# The prefix and server are this test's own, in the master's mount namespace (see
# windows_run.sh); its HOME too, so that Wine writes nothing outside $scratch.
WINEPREFIX=$scratch/wine
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
trap 'TMPDIR=$scratch "$wineserver" -k 2>/dev/null && TMPDIR=$scratch "$wineserver" -w; cleanup' EXIT

case $case in
  batch) hosts=3 ;;
  failures | host_killed) hosts=2 ;;
  time_limit | ctrl_c) hosts=1 ;;
  *) fail "unknown case: $case" ;;
esac
"$cluster" start "$cdir" "$hosts" || skip "the cluster of sshd hosts cannot start here"

# The package unpacked as a user would, and plink.exe in a folder of its own on PATH.
mkdir "$scratch/package" "$scratch/putty" "$scratch/home"
(cd "$scratch/package" && unzip -q "$TASKVANE_WINDOWS_ZIP") || fail "cannot unpack $TASKVANE_WINDOWS_ZIP"
exe=$(echo "$scratch"/package/taskvane-*-win64/taskvane.exe)
[ -f "$exe" ] || fail "no taskvane-*-win64/taskvane.exe in $TASKVANE_WINDOWS_ZIP"
cp "$TASKVANE_PLINK_EXE" "$scratch/putty/plink.exe"

# shellcheck source=../cluster/putty_sessions.sh
. "$integration_dir/../cluster/putty_sessions.sh"
puttygen "$cdir/client_key" -O private -o "$scratch/client.ppk" || fail "puttygen cannot convert the client key"
putty_sessions_reg "$cdir" "$scratch/client.ppk" >"$scratch/sessions.reg"

# Runs in the master's namespace: the prefix made (status 98 when Wine cannot) and
# the sessions imported (99 when they are not) once,
# then CMD... under Wine, with plink.exe on PATH, for 150 s at most (status 124
# then). Then waits up to 15 s for every plink of the prefix to end, and the
# adapters that hold a shared connection, names those left in
# $scratch/plink_left (and kills them, so that the server can end), then waits
# for the server. Wine names a process after the name it was started by, with
# or without ".exe".
cat >"$scratch/master.sh" <<MASTER
#!/bin/sh
HOME="$scratch/home"
export HOME
plinks() {
  for p in /proc/[0-9]*; do
    case \$(cat "\$p/comm" 2>/dev/null) in plink | plink.exe | rsh | rsh.exe | rcp | rcp.exe) ;; *) continue ;; esac
    { tr '\\0' '\\n' <"\$p/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
      echo "\${p#/proc/} \$(tr '\\0' ' ' <"\$p/cmdline")"
  done
}
if [ ! -e "$scratch/wine/system.reg" ]; then
  "$wine" wineboot -i >/dev/null 2>&1 || exit 98
  "$wine" reg import '$(windows_path "$scratch/sessions.reg")' >/dev/null 2>&1 || exit 99
fi
code=0
env WINEPATH='$(windows_path "$scratch/putty")' timeout -k 5 150 "$wine" "\$@" || code=\$?
: >"$scratch/plink_left"
n=0
while [ -n "\$(plinks)" ] && [ \$n -lt 15 ]; do sleep 1; n=\$((n + 1)); done
plinks >"$scratch/plink_left"
while read -r pid _; do kill -KILL "\$pid" 2>/dev/null; done <"$scratch/plink_left"
"$wineserver" -w
exit \$code
MASTER
chmod 755 "$scratch/master.sh"

# Runs taskvane.exe ARGS... as the master; sets $status (and writes it to
# $scratch/status, for a run in the background), leaves $scratch/out and
# $scratch/err; fails when a plink outlived the run by 15 s.
wine_taskvane() {
  status=0
  on_master "$scratch/master.sh" "$exe" "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
  echo "$status" >"$scratch/status"
  [ "$status" -ne 99 ] || fail "wine reg import did not take the saved sessions"
  [ "$status" -ne 124 ] || { cat "$scratch/out" "$scratch/err" "$scratch/plink_left" >&2; fail "taskvane.exe ran for 150 s"; }
  plink_gone
}
# Waits for the run in the background, pid $master, then sets $status. The
# timeout only turns a hang into a failure; nothing is measured.
wait_master() {
  wait_while 200 kill -0 "$master" 2>/dev/null || fail "the run did not end"
  wait "$master" || exit 1
  pids_to_end=
  status=$(cat "$scratch/status")
}
plink_gone() {
  [ ! -s "$scratch/plink_left" ] && return 0
  cat "$scratch/plink_left" >&2
  fail "plink, or an adapter holding its connection, still ran 15 s after the run"
}

# The logins (sshd's "Accepted") and sessions (one per command) of host NODE in its
# log from line FROM on.
log_count() { # NODE FROM WHAT
  tail -n "+$2" "$cdir/$1/sshd.log" | grep -c "$3" || true
}
log_lines() { # NODE
  wc -l <"$cdir/$1/sshd.log"
}

cd "$work" || exit 1
cr=$(printf '\r')

# The session works at all: plink.exe alone logs in to node1 and returns the
# command's status, or the test's own set-up is at fault, not the adapters.
on_master "$scratch/master.sh" "$scratch/putty/plink.exe" -batch node1 'hostname; exit 3' \
  >"$scratch/out" 2>"$scratch/err" && status=0 || status=$?
[ "$status" -ne 98 ] || skip "Wine cannot start here (wineboot failed)"
[ "$status" -ne 99 ] || fail "wine reg import did not take the saved sessions"
if [ "$status" -ne 3 ] || [ "$(tr -d '\r' <"$scratch/out")" != node1 ]; then
  cat "$scratch/out" "$scratch/err" >&2
  fail "plink.exe with the saved session node1 did not run a command there (status $status)"
fi
plink_gone

# The hosts' processes as each sees them: the /proc of its pid namespace.
host_proc() { # NODE
  init=$(cut -d' ' -f1 "/proc/$(cat "$cdir/$1/pid")/task/"*/children)
  [ -n "$init" ] || fail "$1 is not running"
  echo "/proc/$init/root/proc"
}
on_host() { # PROC PID: true while that host has process PID, and it is no zombie
  [ -e "$1/$2" ] && [ "$(cut -d' ' -f3 "$1/$2/stat" 2>/dev/null)" != Z ]
}

# A job of each mode: the new one writes the host's name and its input to its
# output, the classic one appends them to the stale output fetched first.
printf '#!/bin/sh\nhostname\nexec cat\n' >echo.sh
printf '#!/bin/sh\n{ hostname; cat /temp/infile; } >>/temp/outfile\n' >classic.sh
# It notes its pid on the host and sleeps for ever (exec: the pid stays its own).
# shellcheck disable=SC2016 # the $$ is for the host's shell
printf '#!/bin/sh\necho $$ >/temp/pid.new\nmv /temp/pid.new /temp/pid\nexec sleep 86400\n' >forever.sh
chmod 755 echo.sh classic.sh forever.sh
all_bytes >in.bin

# The host that ran the job with outfile OUT, last, from the console.
ran_on() { # OUT
  mask_times "$scratch/out" | sed -n "s/^Running ([a-z]*\\.sh in\\.bin $1) on \\([a-z0-9]*\\) at TIME $cr\$/\\1/p" | tail -1
}
# Job K's output: the host's name and the input, after the stale bytes in classic mode.
check_output() { # K MODE
  host=$(ran_on "out$1.bin")
  [ -n "$host" ] || { cat "$scratch/out" >&2; fail "job $1 ran on no host"; }
  grep -qxF "Job with outfile out$1.bin completed at TIME $cr" "$scratch/console" ||
    { cat "$scratch/console" >&2; fail "job $1 did not complete"; }
  if [ "$2" = file ]; then cp "stale$1.bin" "expected$1"; else : >"expected$1"; fi
  { echo "$host"; cat in.bin; } >>"expected$1"
  same_bytes "out$1.bin" "expected$1" "out$1.bin ($2 mode, on $host)"
}
stale_outputs() { # N
  k=1
  while [ $k -le "$1" ]; do
    printf 'stale output %d\r\n' $k >"out$k.bin"
    cp "out$k.bin" "stale$k.bin"
    k=$((k + 1))
  done
}

case $case in
  batch)
    # 12 jobs, the two modes by turns, on 3 hosts: once sharing a connection per
    # host, once a login per command.
    : >joblist.txt
    k=1
    while [ $k -le 12 ]; do
      if [ $((k % 2)) -eq 1 ]; then crlf "std echo.sh in.bin out$k.bin"; else crlf "file classic.sh in.bin out$k.bin"; fi >>joblist.txt
      k=$((k + 1))
    done
    crlf node1 node2 node3 >hostlist.txt
    for mux in 1 0; do
      stale_outputs 12
      for node in node1 node2 node3; do echo $(($(log_lines $node) + 1)) >"$scratch/from_$node"; done
      TASKVANE_SSH_CLIENT=plink TASKVANE_SSH_MUX=$mux wine_taskvane RUN
      [ "$status" -eq 1 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "sharing $mux: exit status $status, expected 1"; }
      mask_times "$scratch/out" >"$scratch/console"
      k=1
      while [ $k -le 12 ]; do
        if [ $((k % 2)) -eq 1 ]; then check_output $k std; else check_output $k file; fi
        k=$((k + 1))
      done
      commands=0
      for node in node1 node2 node3; do
        from=$(cat "$scratch/from_$node")
        logins=$(log_count $node "$from" 'Accepted publickey')
        sessions=$(log_count $node "$from" 'Starting session: command')
        echo "sharing $mux: $node: $logins logins, $sessions commands"
        if [ $mux = 1 ]; then
          [ "$logins" -le 2 ] || fail "sharing: $node had $logins logins for one batch, expected 2 at most"
        else
          [ "$logins" -eq "$sessions" ] ||
            fail "without sharing: $node had $logins logins for $sessions commands, expected one each"
        fi
        commands=$((commands + sessions))
      done
      # Five commands a job at least: the two copies in, the run, the copy back,
      # the copy out (the program's).
      [ "$commands" -ge 36 ] || fail "sharing $mux: only $commands commands reached the hosts for 12 jobs"
    done
    {
      crlf "node1 is a valid host." "node2 is a valid host." "node3 is a valid host." "" \
        "There are 12 valid jobs."
    } >expected_tail
    tail -c "$(wc -c <expected_tail)" status.txt >got_tail
    same_bytes got_tail expected_tail "the end of status.txt"
    echo "PASS: taskvane.exe over plink ran 12 jobs of both modes on 3 hosts, byte for byte, sharing one login per host and without"
    ;;

  failures)
    stale_outputs 3
    crlf "std echo.sh in.bin out1.bin" "file classic.sh in.bin out2.bin" \
      "std missing.sh in.bin out3.bin" >joblist.txt
    crlf unreachable wrongkey node1 node2 >hostlist.txt
    TASKVANE_SSH_CLIENT=plink wine_taskvane RUN
    # The job that was not valid was not run.
    [ "$status" -eq 255 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "exit status $status, expected 255"; }
    mask_times "$scratch/out" >"$scratch/console"
    check_output 1 std
    check_output 2 file
    same_bytes out3.bin stale3.bin "out3.bin of the job that was not run"
    for line in "rcp: unreachable: Connection refused" "rcp: wrongkey: Host key verification failed"; do
      grep -qxF "$line" "$scratch/err" || { cat "$scratch/err" >&2; fail "no line '$line' from the adapters"; }
    done
    ! grep -q 'FATAL ERROR' "$scratch/err" || { cat "$scratch/err" >&2; fail "plink's own message passed"; }
    for host in unreachable wrongkey; do
      grep -qxF "$host is not a valid host.$cr" status.txt || { cat status.txt >&2; fail "$host is not listed as not valid"; }
    done
    echo "PASS: over plink an unreachable name and a wrong host key each drop their host with one line, the jobs run elsewhere"
    ;;

  host_killed)
    # On node1 it marks that it runs, then waits far longer than the run may take;
    # elsewhere it copies its input to its output.
    # shellcheck disable=SC2016 # the $(hostname) is for the host's shell
    printf '#!/bin/sh\nif [ "$(hostname)" = node1 ]; then : >/temp/started; exec sleep 600; fi\ncat /temp/infile >/temp/outfile\n' >hang.sh
    chmod 755 hang.sh
    : >out1.bin
    : >out2.bin
    crlf "file hang.sh in.bin out1.bin" "std echo.sh in.bin out2.bin" >joblist.txt
    crlf node1 node2 >hostlist.txt
    TASKVANE_SSH_CLIENT=plink wine_taskvane RUN &
    master=$!
    pids_to_end=$master
    wait_until 60 test -e "$(host_temp node1)/started" || { cat "$scratch/out" "$scratch/err" >&2; fail "the job on node1 never started"; }
    "$cluster" kill "$cdir" node1
    wait_master
    [ "$status" -eq 1 ] || { cat "$scratch/out" "$scratch/err" >&2; fail "exit status $status, expected 1"; }
    mask_times "$scratch/out" | sort >got_lines
    crlf "Starting master for remote runs at TIME... " "  >>> Ctrl-C to break-out <<< " \
      "Running (hang.sh in.bin out1.bin) on node1 at TIME " \
      "Running (echo.sh in.bin out2.bin) on node2 at TIME " \
      "Job with outfile out2.bin completed at TIME " \
      "*** ERROR in job_worker() - host node1 was lost during job with outfile out1.bin at TIME " \
      "Running (hang.sh in.bin out1.bin) on node2 at TIME " \
      "Job with outfile out1.bin completed at TIME " | sort >expected_lines
    same_bytes got_lines expected_lines "console lines (sorted)"
    { echo node2; cat in.bin; } >expected2
    same_bytes out2.bin expected2 out2.bin
    same_bytes out1.bin in.bin out1.bin
    grep -qxF "node1 is not a valid host.$cr" status.txt || { cat status.txt >&2; fail "node1 is still a valid host"; }
    echo "PASS: over plink a host killed during its job is dropped and the job completes on another"
    ;;

  time_limit | ctrl_c)
    : >out.bin
    crlf "std forever.sh in.bin out.bin" >joblist.txt
    crlf node1 >hostlist.txt
    proc=$(host_proc node1)
    # The limit leaves the copy of the program before it, a few Wine process starts.
    limit=6
    if [ "$case" = time_limit ]; then set -- RUN --time-limit "$limit"; else set -- RUN; fi
    TASKVANE_SSH_CLIENT=plink wine_taskvane "$@" &
    master=$!
    pids_to_end=$master
    wait_until 60 test -e "$(host_temp node1)/pid" || { cat "$scratch/out" "$scratch/err" >&2; fail "the program never started on node1"; }
    pid=$(cat "$(host_temp node1)/pid")
    on_host "$proc" "$pid" || fail "no process $pid on node1 while the job runs"
    if [ "$case" = ctrl_c ]; then
      # Wine turns SIGINT into the console's Ctrl-C event for the process it reaches:
      # taskvane.exe alone, as at a console, where its commands have groups of
      # their own.
      master_pid=""
      for p in /proc/[0-9]*; do
        [ "$(cat "$p/comm" 2>/dev/null)" = taskvane.exe ] || continue
        { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && master_pid=${p#/proc/}
      done
      [ -n "$master_pid" ] || fail "no taskvane.exe process to send Ctrl-C to"
      kill -INT "$master_pid"
    fi
    wait_master
    want=255
    [ "$case" = time_limit ] || want=130
    [ "$status" -eq "$want" ] || { cat "$scratch/out" "$scratch/err" >&2; fail "exit status $status, expected $want"; }
    # Gone within 10 s: a generous bound, not a measure.
    wait_while 10 on_host "$proc" "$pid" || fail "the program (pid $pid) still runs on node1 after the run ($case)"
    mask_times "$scratch/out" >got_lines
    if [ "$case" = time_limit ]; then
      crlf "Starting master for remote runs at TIME... " "  >>> Ctrl-C to break-out <<< " \
        "Running (forever.sh in.bin out.bin) on node1 at TIME " \
        "*** ERROR in job_worker() - job with outfile out.bin passed its time limit of $limit s at TIME " \
        >expected_lines
      same_bytes got_lines expected_lines "console lines"
    fi
    grep -qxF "node1 is a valid host.$cr" status.txt || { cat status.txt >&2; fail "node1 is not listed as a valid host"; }
    echo "PASS: over plink a program stopped by the run ($case) is gone from its host"
    ;;
esac
