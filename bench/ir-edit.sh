#!/usr/bin/env bash
# IR edit costs: erasing instructions that share one operand, and the graph
# check of one long block and of a join of many blocks, each at n and 4n (a
# ratio near 4 is linear).
#
# usage: bench/ir-edit.sh [erase-n [check-n]]     (defaults 10000 16000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
cd "$root"
export CCACHE_BASEDIR=$root
cmake --preset release >/dev/null
cmake --build --preset release -j 3 --target ir-edit-bench >/dev/null
"$root/build/release/bin/ir-edit-bench" "$@"
