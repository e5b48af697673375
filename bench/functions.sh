#!/usr/bin/env bash
# The pipeline on many helper functions: `shadelint -nostdlib` at -O0 (calls
# kept) and -O3 (every call inlined, the helpers deleted) on generated
# shaders whose entry calls each helper once, at growing helper counts.
# Prints the median time per check and per helper, and its ratio to the
# previous count's; near-constant time per helper means the passes grow
# near-linearly with the helper count.
#
# usage: bench/functions.sh [helpers...]     (default 500 1000 2000 4000)
# SHADELINT=path times another build of the checker instead of the release
# one (which is then not built).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-5}
work=$root/build/bench-functions
shadelint=${SHADELINT:-$root/build/release/bin/shadelint}
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(500 1000 2000 4000)

if [ -z "${SHADELINT:-}" ]; then
  source "$root/bench/common.sh"
  prepare_release_build shadelint
fi

mkdir -p "$work"
cd "$work"
declare -A previous previousCount
for count in "${counts[@]}"; do
  python3 "$root/bench/generate_functions.py" "functions-$count.cg" --functions "$count" --shape flat
  for level in 0 3; do
    # The check must get through without a message of its own.
    set +e
    "$shadelint" -profile orv_fp_hxt4 -nostdlib -O$level "functions-$count.cg" 2>check.err
    status=$?
    set -e
    if [ "$status" -ne 0 ] || [ -s check.err ]; then
      echo "bench: -O$level on $count helpers did not pass cleanly (exit code $status):" >&2
      head -20 check.err >&2
      exit 1
    fi
    median=$(python3 - "$runs" "$shadelint" -profile orv_fp_hxt4 -nostdlib -O$level \
      "functions-$count.cg" <<'PY'
import statistics, subprocess, sys, time
runs, command = int(sys.argv[1]), sys.argv[2:]
times = []
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times.append(time.perf_counter() - start)
print("%.6f" % statistics.median(times))
PY
)
    # Against the previous count: near 2 per doubling is linear growth.
    ratio=""
    if [ -n "${previous[$level]:-}" ]; then
      ratio=$(awk -v t="$median" -v p="${previous[$level]}" -v n="$count" -v m="${previousCount[$level]}" \
        'BEGIN { printf ", x%.2f for x%.2f helpers", t / p, n / m }')
    fi
    previous[$level]=$median
    previousCount[$level]=$count
    awk -v t="$median" -v n="$count" -v l="$level" -v r="$ratio" \
      'BEGIN { printf "bench: %5d helpers -O%s: %.3f s, %.1f us per helper%s\n", n, l, t, t / n * 1e6, r }'
  done
done
