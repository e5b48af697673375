#!/usr/bin/env bash
# Control-flow analyses on generated functions of growing size: dominators,
# frontiers, control dependence and the divergence sweeps, per block.
#
# usage: bench/analyses.sh [blocks...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash "$root/scripts/setup.sh"
export CCACHE_BASEDIR=$root
cmake --preset release >/dev/null
cmake --build --preset release -j 3 --target analyses-bench >/dev/null
"$root/build/release/bin/analyses-bench" "$@"
