#!/usr/bin/env bash
# The plug-in's text steps over the checker's preprocessed text at 10,000,
# 40,000 and 160,000 lines: line ends made LF, blank lines removed, the token
# comparison with the packing preprocessor's text, and the three together.
# Each step's best of five runs, and its ratio to the size before: about 4
# means linear, about 16 quadratic.
#
# usage: bench/plugin-text.sh [lines...]     (default 10000 40000 160000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh"
prepare_release_build plugin-text-bench
bench=$root/build/release/bin/plugin-text-bench
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 40000 160000)

for step in line-ends blank-lines compare all; do
  previous=
  for lines in "${sizes[@]}"; do
    # The plug-in's library names its folder on its first line.
    line=$("$bench" "$step" "$lines" 5 | tail -n 1)
    seconds=$(echo "$line" | awk '{ print $(NF - 1) }')
    if [ -n "$previous" ]; then
      echo "$line   x$(awk -v a="$seconds" -v b="$previous" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')"
    else
      echo "$line"
    fi
    previous=$seconds
  done
done
