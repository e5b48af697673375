#!/usr/bin/env bash
# Configures build/PRESET (cmake --preset PRESET) with the given settings,
# unless it is configured with them already. A configured tree runs CMake
# again by itself when a CMakeLists.txt changes, so a configure is needed
# only for a tree that has none, for a changed setting and for a changed
# CMakePresets.json.
#
#   scripts/configure.sh PRESET [-DNAME=VALUE...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:?usage: scripts/configure.sh PRESET [-DNAME=VALUE...]}
shift
tree=$root/build/$preset
cache=$tree/CMakeCache.txt
# Written after each configure: CMake leaves an unchanged cache as it was.
stamp=$tree/configured

# Whether the cache holds NAME (of any type) with exactly VALUE.
cached() {
  NAME=$1 VALUE=$2 awk 'index($0, ENVIRON["NAME"] ":") == 1 {
      sub(/^[^=]*=/, ""); found = ($0 == ENVIRON["VALUE"])
    }
    END { exit !found }' "$cache"
}

configured() {
  [ -f "$tree/build.ninja" ] && [ -f "$cache" ] && [ -f "$stamp" ] || return 1
  [ "$root/CMakePresets.json" -nt "$stamp" ] && return 1
  local setting name
  for setting in "$@"; do
    case $setting in
    -D*=*) ;;
    *) return 1 ;;
    esac
    name=${setting#-D}
    name=${name%%=*}
    cached "${name%%:*}" "${setting#*=}" || return 1
  done
}

if configured "$@"; then
  exit 0
fi
cd "$root"
cmake --preset "$preset" "$@" >/dev/null
: >"$stamp"
