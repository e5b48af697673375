#!/usr/bin/env bash
# IR edit costs: erasing instructions that share one operand, and the graph
# check of one long block and of a join of many blocks, each at n and 4n (a
# ratio near 4 is linear).
#
# usage: bench/ir-edit.sh [erase-n [check-n]]     (defaults 10000 16000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh"
prepare_release_build ir-edit-bench
"$root/build/release/bin/ir-edit-bench" "$@"
