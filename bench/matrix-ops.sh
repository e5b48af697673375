#!/usr/bin/env bash
# The matrix ops analysis and "rewrite matrix ops" on one long block:
# `shadelint -O2` on a shader of n calls of `mul` in straight-line code, and
# of 4n, beside the same checks with the rewrite turned off by its id (then
# nothing asks for the analysis). The difference is what the two cost; its
# ratio near 4 means linear.
#
# usage: bench/matrix-ops.sh [products]     (default 1000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
products=${1:-1000}
runs=${BENCH_RUNS:-5}
work=$root/build/bench-matrix-ops
shadelint=${SHADELINT:-$root/build/release/bin/shadelint}

source "$root/bench/common.sh"
if [ -z "${SHADELINT:-}" ]; then
  prepare_release_build
fi

mkdir -p "$work"
cd "$work"
for n in "$products" $((4 * products)); do
  python3 "$root/bench/generate_matrix_products.py" "with-$n.cg" --products "$n"
  python3 "$root/bench/generate_matrix_products.py" "without-$n.cg" --products "$n" --disable-rewrite
done

# Every check must get through without a message of its own.
for shader in with-*.cg without-*.cg; do
  set +e
  "$shadelint" -O2 -profile orv_fp_hxt4 "$shader" >check.out 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ] || [ -s check.out ]; then
    echo "bench: the check of $shader did not pass cleanly (exit code $status):" >&2
    head -20 check.out >&2
    exit 1
  fi
done

python3 - "$runs" "$shadelint" "$products" <<'PY'
import statistics, subprocess, sys, time
runs, shadelint, products = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
def median(shader):
    command = [shadelint, "-O2", "-profile", "orv_fp_hxt4", shader]
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)
costs = []
for n in (products, 4 * products):
    with_passes, without = median("with-%d.cg" % n), median("without-%d.cg" % n)
    costs.append(with_passes - without)
    print("bench: %6d products: check %.3f s; without the rewrite %.3f s; analysis and rewrite %.3f s"
          % (n, with_passes, without, with_passes - without))
if costs[0] > 0:
    print("bench: ratio of their cost at 4n to n: %.1f" % (costs[1] / costs[0]))
PY
