#!/usr/bin/env bash
# Control-flow analyses on generated functions of growing size: dominators,
# frontiers, control dependence and the divergence sweeps, per block.
#
# usage: bench/analyses.sh [blocks...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh"
prepare_release_build analyses-bench
"$root/build/release/bin/analyses-bench" "$@"
