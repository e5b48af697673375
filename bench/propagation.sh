#!/usr/bin/env bash
# Constant propagation and the undefined-variable check on generated functions:
# a long chain of foldable arithmetic and many loops, at n and 4n.
#
# usage: bench/propagation.sh [chain-n [loops-n]]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh"
prepare_release_build propagation-bench
"$root/build/release/bin/propagation-bench" "$@"
