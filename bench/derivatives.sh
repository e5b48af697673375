#!/usr/bin/env bash
# Derivative legalisation on a deep shared chain: `shadelint` at the default
# level on a shader whose `ddx` under a varying branch reads a chain of
# shared subexpressions, at depth n and 4n, beside the same checks with the
# derivative and branch-class passes turned off by their ids. The difference
# is what those passes cost; its ratio near 4 means linear. `ddx` comes
# from the built-in library, so the checks keep it.
#
# usage: bench/derivatives.sh [depth]     (default 1000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
depth=${1:-1000}
runs=${BENCH_RUNS:-5}
work=$root/build/bench-derivatives
shadelint=${SHADELINT:-$root/build/release/bin/shadelint}

source "$root/bench/common.sh"
if [ -z "${SHADELINT:-}" ]; then
  prepare_release_build shadelint
fi

mkdir -p "$work"
cd "$work"
for n in "$depth" $((4 * depth)); do
  python3 "$root/bench/generate_derivative_chain.py" "with-$n.cg" --depth "$n"
  python3 "$root/bench/generate_derivative_chain.py" "without-$n.cg" --depth "$n" --disable-target
done

# Every check must get through without a message of its own.
for shader in with-*.cg without-*.cg; do
  set +e
  "$shadelint" -profile orv_fp_hxt4 "$shader" >check.out 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ] || [ -s check.out ]; then
    echo "bench: the check of $shader did not pass cleanly (exit code $status):" >&2
    head -20 check.out >&2
    exit 1
  fi
done

python3 - "$runs" "$shadelint" "$depth" <<'PY'
import statistics, subprocess, sys, time
runs, shadelint, depth = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
def median(shader):
    command = [shadelint, "-profile", "orv_fp_hxt4", shader]
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)
costs = []
for n in (depth, 4 * depth):
    with_passes, without = median("with-%d.cg" % n), median("without-%d.cg" % n)
    costs.append(with_passes - without)
    print("bench: depth %6d: check %.3f s; without the two passes %.3f s; their cost %.3f s"
          % (n, with_passes, without, with_passes - without))
if costs[0] > 0:
    print("bench: ratio of the passes' cost at 4n to n: %.1f" % (costs[1] / costs[0]))
PY
