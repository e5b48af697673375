#!/usr/bin/env bash
# What starting one of the plug-in's children costs as the engine grows: the
# plug-in's launcher (posix_spawn of its watcher, which forks the program)
# beside a fork of the engine and an exec, in engines of 0, 256 MiB and 1 GiB
# of memory written. The launcher's cost must not grow with the engine.
#
# usage: bench/plugin-start.sh [mebibytes...]     (default 0 256 1024)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh"
prepare_release_build plugin-start-bench shadewatch
bench=$root/build/release/bin/plugin-start-bench
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(0 256 1024)

for size in "${sizes[@]}"; do
  # The plug-in's library names its folder on its first line.
  "$bench" "$size" | grep 'ms a child'
done
