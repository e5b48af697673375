#!/usr/bin/env bash
# The matrix ops analysis, "optimize matrix operations" and "rewrite matrix
# ops" on one long block: `-O2 -profile orv_fp_hxt4` on a shader of n calls
# of `mul` in straight-line code, and of 4n. Prints the median of the whole
# check and of the three rows' own milliseconds (`ir-dump -time-passes`, the
# checker's pipeline), and the rows' ratio from n to 4n: near 4 is linear.
# The rest of the check (inlining, the CFG simplification) dwarfs the rows, so
# only their own times say how they grow.
#
# usage: bench/matrix-ops.sh [products]     (default 1000)
# SHADELINT=path times another build of the checker (and the ir-dump beside
# it) instead of the release one, which is then not built.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
products=${1:-1000}
runs=${BENCH_RUNS:-3}
work=$root/build/bench-matrix-ops
shadelint=${SHADELINT:-$root/build/release/bin/shadelint}
irdump=$(dirname "$shadelint")/ir-dump

source "$root/bench/common.sh"
if [ -z "${SHADELINT:-}" ]; then
  prepare_release_build shadelint ir-dump
fi

mkdir -p "$work"
cd "$work"
for n in "$products" $((4 * products)); do
  python3 "$root/bench/generate_matrix_products.py" "products-$n.cg" --products "$n"
  # Every check must get through without a message of its own.
  set +e
  "$shadelint" -O2 -profile orv_fp_hxt4 "products-$n.cg" >check.out 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ] || [ -s check.out ]; then
    echo "bench: the check of $n products did not pass cleanly (exit code $status):" >&2
    head -20 check.out >&2
    exit 1
  fi
done

python3 - "$runs" "$shadelint" "$irdump" "$products" <<'PY'
import re, statistics, subprocess, sys, time
runs, shadelint, irdump, products = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
ROWS = ("matrix ops analysis", "optimize matrix operations", "rewrite matrix ops")
options = ["-O2", "-profile", "orv_fp_hxt4"]

def check_seconds(shader):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run([shadelint] + options + [shader],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)

def row_milliseconds(shader):
    samples = {row: [] for row in ROWS}
    for _ in range(runs):
        err = subprocess.run([irdump, "-time-passes"] + options + [shader],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True).stderr
        for line in err.splitlines():
            found = re.match(r"\s*([0-9.]+) ms +\d+ x (.*)$", line)
            if found and found.group(2) in samples:
                samples[found.group(2)].append(float(found.group(1)))
    return {row: statistics.median(values) for row, values in samples.items()}

sums = []
for n in (products, 4 * products):
    shader = "products-%d.cg" % n
    rows = row_milliseconds(shader)
    sums.append(sum(rows.values()))
    print("bench: %6d products: check %.3f s; %s; together %.1f ms"
          % (n, check_seconds(shader),
             "; ".join("%s %.1f ms" % (row, rows[row]) for row in ROWS), sums[-1]))
if sums[0] > 0:
    print("bench: ratio of the three rows at 4n to n: %.1f" % (sums[1] / sums[0]))
PY
