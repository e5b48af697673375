#!/bin/sh
# wine-session.sh start|stop WINE: the wineserver that one test run of the
# Windows build shares, in the prefix named by WINEPREFIX.
set -e
wine=${2:-wine}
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
  # may hold the output of ctest or of a test open.
  wineserver -p </dev/null >/dev/null 2>&1
  "$wine" wineboot.exe -i </dev/null >/dev/null 2>&1
  ;;
stop)
  # Ends the server and any wine process a failed test left behind.
  wineserver -k || true
  ;;
*)
  echo "usage: $0 start|stop [wine]" >&2
  exit 2
  ;;
esac
