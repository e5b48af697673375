#!/usr/bin/env bash
# Precision demotion on a long chain: `shadelint -O3 -fastprecision` on a
# shader whose fp32 chain of n multiply-adds is converted to half, beside the
# same check with "demote precision (fp32 -> fp16)" turned off by its id. The
# difference is what the pass costs; at n and 4n its ratio near 4 means
# linear.
#
# usage: bench/precision.sh [length...]     (default 2000 8000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2000 8000)
runs=${BENCH_RUNS:-3}
work=$root/build/bench-precision
shadelint=${SHADELINT:-$root/build/release/bin/shadelint}
options=(-profile orv_fp_hxt4 -nostdlib -O3 -fastprecision)

source "$root/bench/common.sh"
if [ -z "${SHADELINT:-}" ]; then
  prepare_release_build shadelint
fi

mkdir -p "$work"
cd "$work"
for n in "${sizes[@]}"; do
  python3 "$root/bench/generate_precision_chain.py" "with-$n.cg" --length "$n"
  python3 "$root/bench/generate_precision_chain.py" "without-$n.cg" --length "$n" --disable
  # Both checks must get through without a message of their own.
  for shader in "with-$n.cg" "without-$n.cg"; do
    set +e
    "$shadelint" "${options[@]}" "$shader" >check.out 2>&1
    status=$?
    set -e
    if [ "$status" -ne 0 ] || [ -s check.out ]; then
      echo "bench: the check of $shader did not pass cleanly (exit code $status):" >&2
      head -20 check.out >&2
      exit 1
    fi
  done
done

python3 - "$runs" "$shadelint" "${sizes[@]}" -- "${options[@]}" <<'PY'
import statistics, subprocess, sys, time
split = sys.argv.index("--")
runs, shadelint, sizes = int(sys.argv[1]), sys.argv[2], sys.argv[3:split]
options = sys.argv[split + 1:]
def median(shader):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run([shadelint] + options + [shader], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)
for n in sizes:
    with_pass, without = median("with-%s.cg" % n), median("without-%s.cg" % n)
    print("bench: chain of %s: check %.3f s; without demote precision %.3f s; the pass %.3f s"
          % (n, with_pass, without, with_pass - without))
PY
