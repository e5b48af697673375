#!/usr/bin/env bash
# Redundancy removal on large generated functions: `shadelint` at the default
# level (-O3) on chains of if/else diamonds over shared expressions, beside the
# same check with "remove redundancy" turned off by its id. The difference is
# what the pass costs; it should grow about as the number of blocks does.
#
# usage: bench/redundancy.sh [diamonds...]     (default 1000 2000 4000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 2000 4000)
runs=${BENCH_RUNS:-3}
work=$root/build/bench-redundancy
shadelint=${SHADELINT:-$root/build/release/bin/shadelint}

source "$root/bench/common.sh"
if [ -z "${SHADELINT:-}" ]; then
  prepare_release_build shadelint
fi

mkdir -p "$work"
cd "$work"
for n in "${sizes[@]}"; do
  python3 "$root/bench/generate_redundancy_function.py" "with-$n.cg" --diamonds "$n"
  python3 "$root/bench/generate_redundancy_function.py" "without-$n.cg" --diamonds "$n" --disable
  # Both checks must get through without a message of their own.
  for shader in "with-$n.cg" "without-$n.cg"; do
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
done

python3 - "$runs" "$shadelint" "${sizes[@]}" <<'PY'
import statistics, subprocess, sys, time
runs, shadelint, sizes = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
def median(shader):
    command = [shadelint, "-profile", "orv_fp_hxt4", "-nostdlib", shader]
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)
for n in sizes:
    with_pass, without = median("with-%s.cg" % n), median("without-%s.cg" % n)
    print("bench: %s diamonds: check %.3f s; without remove redundancy %.3f s; the pass %.3f s"
          % (n, with_pass, without, with_pass - without))
PY
