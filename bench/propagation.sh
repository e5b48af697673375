#!/usr/bin/env bash
# Constant propagation and the undefined-variable check on generated functions:
# a long chain of foldable arithmetic and many loops, at n and 4n.
#
# usage: bench/propagation.sh [chain-n [loops-n]]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash "$root/scripts/setup.sh"
export CCACHE_BASEDIR=$root
cmake --preset release >/dev/null
cmake --build --preset release -j 3 --target propagation-bench >/dev/null
"$root/build/release/bin/propagation-bench" "$@"
