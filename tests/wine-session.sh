#!/bin/sh
# wine-session.sh start|stop WINE: the wineserver that one test run of the
# Windows build shares, in the prefix named by WINEPREFIX.
set -e
wine=${2:-wine}
log=${WINEPREFIX%/}.server.log
pid_file=${WINEPREFIX%/}.server.pid

# The process id of this prefix's persistent server, if one runs.
server_pid() {
  for process in /proc/[0-9]*; do
    case $(cat "$process/comm" 2>/dev/null) in
    wineserver*) ;;
    *) continue ;;
    esac
    { tr '\0' '\n' <"$process/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    { tr '\0' '\n' <"$process/cmdline"; } 2>/dev/null | grep -qx -- -p || continue
    echo "${process#/proc/}"
  done
}
case $1 in
start)
  mkdir -p "$WINEPREFIX"
  # A new prefix is made first, by a server of its own that ends with it, so
  # the shared server starts on a finished prefix.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot.exe -i </dev/null >/dev/null 2>&1
    timeout 120 wineserver -w
  fi
  # Windows without a display: the purchase dialog's tests create real
  # windows, which wine's null graphics driver allows. A program that crashes
  # ends with its exception code, as on a Windows with no debugger set: wine's
  # own would attach to it first and can hang there. Both settings are made
  # by a server that then ends, so they are on disk before the run: a server
  # started again during the run would otherwise come up without them.
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' \
    /f </dev/null >/dev/null 2>&1
  timeout 120 wineserver -w
  # wine's own services outlive the command that starts them: none of them
  # may hold the output of ctest or of a test open. What the server says of
  # itself (a failed assertion, say) goes to a file that "stop" shows.
  : >"$log"
  # The server holds descriptors for every thread of every program on it and
  # for every file they have open (a run of the whole suite, four groups at a
  # time, needs about 1,600), and raises no limit of its own, as wine's
  # programs do: at the usual soft limit of 1024 it runs out, and then new
  # programs hang waiting for it and others end at once with exit code 0 and
  # no output. It gets 65536 where this user may raise the hard limit, else
  # the hard limit.
  hard=$(ulimit -H -n)
  if [ "$hard" != unlimited ] && [ "$hard" -lt 65536 ]; then
    ulimit -n 65536 2>/dev/null || true
  fi
  ulimit -S -n "$(ulimit -H -n)"
  wineserver -p </dev/null >/dev/null 2>>"$log"
  server_pid >"$pid_file"
  if [ ! -s "$pid_file" ]; then
    echo "wine-session.sh: no wineserver of $WINEPREFIX runs after 'wineserver -p'" >&2
    cat "$log" >&2
    exit 1
  fi
  "$wine" wineboot.exe -i </dev/null >/dev/null 2>&1
  ;;
stop)
  # A run whose server ended before its end cannot be trusted: the programs
  # that were on it hang, and one that starts while a server started in its
  # place is ending ends with it, exit code 0 and no output, which a test can
  # take for success.
  status=0
  pid=$(cat "$pid_file" 2>/dev/null || true)
  if [ -n "$pid" ] && ! server_pid | grep -qx "$pid"; then
    echo "wine-session.sh: the wineserver started for this run (pid $pid) ended during it;" \
      "what it wrote:" >&2
    cat "$log" >&2 || true
    status=1
  fi
  # Ends the server and any wine process a failed test left behind.
  wineserver -k || true
  exit $status
  ;;
*)
  echo "usage: $0 start|stop [wine]" >&2
  exit 2
  ;;
esac
