#!/usr/bin/env bash
# SSA construction on one large generated function: `shadelint` at the
# default level (-O3) on an entry with thousands of blocks and locals, beside
# the same check with the "convert to SSA" pass turned off by its id. The
# difference is what the pass's four runs cost.
#
# usage: bench/ssa.sh [branches [locals]]     (default 2000 and 2000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
branches=${1:-2000}
locals=${2:-2000}
runs=${BENCH_RUNS:-5}
work=$root/build/bench-ssa
shadelint=${SHADELINT:-$root/build/release/bin/shadelint}

source "$root/bench/common.sh"
if [ -z "${SHADELINT:-}" ]; then
  prepare_release_build shadelint
fi

mkdir -p "$work"
cd "$work"
python3 "$root/bench/generate_ssa_function.py" with.cg --branches "$branches" --locals "$locals"
python3 "$root/bench/generate_ssa_function.py" without.cg --branches "$branches" --locals "$locals" \
  --disable-ssa
echo "bench: $branches branches, $locals locals, $(wc -l <with.cg) lines"

# Both checks must get through without a message of their own.
for shader in with.cg without.cg; do
  set +e
  "$shadelint" -profile orv_fp_hxt4 -nostdlib "$shader" >check.out 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ] || [ -s check.out ]; then
    echo "bench: the check of $shader did not pass cleanly (exit code $status):" >&2
    head -20 check.out >&2
    exit 1
  fi
done

python3 - "$runs" "$shadelint" <<'PY'
import statistics, subprocess, sys, time
runs, shadelint = int(sys.argv[1]), sys.argv[2]
def median(shader):
    command = [shadelint, "-profile", "orv_fp_hxt4", "-nostdlib", shader]
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)
with_ssa, without = median("with.cg"), median("without.cg")
print("bench: check %.3f s; without convert to SSA %.3f s; the pass's runs %.3f s"
      % (with_ssa, without, with_ssa - without))
PY
