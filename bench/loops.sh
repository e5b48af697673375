#!/usr/bin/env bash
# Loop unrolling and loop-invariant code motion at -O3: `shadelint` on
# generated shaders beside the same check with the pass turned off by its id;
# the difference is what the pass costs.
#   unroll: an "always" loop of N iterations over some fifty instructions and
#           two nested "always" loops of 32, at N and 4N (linear in the
#           instructions the unroller creates);
#   licm:   a loop body of S statements with M loads and stores of local
#           arrays, at S and 4S.
#
# usage: bench/loops.sh [N [S [M]]]     (default 250, 1000 and 200)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
iterations=${1:-250}
statements=${2:-1000}
memory=${3:-200}
runs=${BENCH_RUNS:-3}
work=$root/build/bench-loops
shadelint=${SHADELINT:-$root/build/release/bin/shadelint}

source "$root/bench/common.sh"
if [ -z "${SHADELINT:-}" ]; then
  prepare_release_build shadelint
fi

mkdir -p "$work"
cd "$work"
generate() { python3 "$root/bench/generate_loops.py" "$@"; }
generate unroll1.cg --kind unroll --size "$iterations"
generate unroll1-off.cg --kind unroll --size "$iterations" --disable "unwind loops"
generate unroll4.cg --kind unroll --size $((iterations * 4))
generate unroll4-off.cg --kind unroll --size $((iterations * 4)) --disable "unwind loops"
generate licm1.cg --kind licm --size "$statements" --memory "$memory"
generate licm1-off.cg --kind licm --size "$statements" --memory "$memory" \
  --disable "loop invariant code motion"
generate licm4.cg --kind licm --size $((statements * 4)) --memory $((memory * 4))
generate licm4-off.cg --kind licm --size $((statements * 4)) --memory $((memory * 4)) \
  --disable "loop invariant code motion"

python3 - "$runs" "$shadelint" <<'PY'
import statistics, subprocess, sys, time
runs, shadelint = int(sys.argv[1]), sys.argv[2]
def median(shader):
    command = [shadelint, "-profile", "orv_fp_hxt4", "-nostdlib", shader]
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - start)
        if result.returncode != 0:
            sys.exit("bench: %s failed: %s" % (shader, result.stderr.decode()[-400:]))
    return statistics.median(times)
for name in ("unroll1", "unroll4", "licm1", "licm4"):
    on, off = median(name + ".cg"), median(name + "-off.cg")
    print("bench: %-8s check %.3f s; without the pass %.3f s; the pass %.3f s"
          % (name, on, off, on - off))
PY
