#!/usr/bin/env bash
# Shows the purchase dialog as a developer sees it (the Windows build under
# wine, on a virtual X display, with wine's own desktop window so that the
# dialog has its caption without a window manager) and saves a PNG of it.
# Not part of the test suite.
#
# usage: tests/hosts/purchasehost/screenshot.sh [-B BUILD] [output.png]
#        BUILD: the folder of the windows-x64 build (default build/windows-x64
#        of the checkout); the PNG goes beside it (purchase-dialog.png).
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$root/build/windows-x64
if [ "${1:-}" = "-B" ]; then
  build=$(mkdir -p "$2" && cd "$2" && pwd)
  shift 2
fi
out=${1:-$(dirname "$build")/purchase-dialog.png}

source "$root/scripts/install-missing.sh"

bash "$root/scripts/setup.sh" --windows
install_missing xvfb x11-apps netpbm

cd "$root"
export CCACHE_BASEDIR=$root
cmake --preset windows-x64 -B "$build" >/dev/null
cmake --build "$build" -j 3 --target purchasehost iapdialog

# A prefix of its own, with wine's X11 driver (the tests' prefix has the null one).
export WINEPREFIX=$build/screenshot-prefix WINEDEBUG=-all
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=$display
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wine wineboot.exe -i >/dev/null 2>&1
  wineserver -w
fi

bin=$build/bin
ready=$build/screenshot-showing
rm -f "$ready"
wine explorer /desktop=IapDialog,480x360 "$bin/purchasehost.exe" --show "$bin/iapdialog.dll" \
  20 "$ready" >/dev/null 2>&1 &
host=$!
# The host leaves a file when its dialog shows; then give it time to paint.
for _ in $(seq 120); do
  [ -f "$ready" ] && break
  sleep 0.5
done
[ -f "$ready" ] || { echo "screenshot: the dialog did not open" >&2; exit 1; }
sleep 3
mkdir -p "$(dirname "$out")"
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$out"
wait $host || true
echo "screenshot: saved $out"
