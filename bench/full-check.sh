#!/usr/bin/env bash
# The whole check, front end and every pipeline row, at -O0 and -O3 on the
# generated helper-function shaders at two sizes. Prints the median time per
# check and per helper; a near-constant time per helper means the check grows
# near-linearly with the shader. Then the five slowest passes of one more
# check of each, by their elapsed milliseconds summed over their runs
# (`ir-dump -time-passes`, the same pipeline as the checker's).
#
# usage: bench/full-check.sh [helpers...]     (default 100 200)
# At -O3 each helper of the chain holds every helper below it once their
# calls are inlined, callees first, and all of them stay until dead-code
# removal: work and memory grow with the square of the chain's length, and
# some 250 helpers reach the checker's 1 GiB ceiling.
# SHADELINT=path times another build of the checker instead of the release
# one (which is then not built), and the ir-dump beside it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-5}
work=$root/build/bench-full-check
shadelint=${SHADELINT:-$root/build/release/bin/shadelint}
irdump=$(dirname "$shadelint")/ir-dump
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(100 200)

if [ -z "${SHADELINT:-}" ]; then
  source "$root/bench/common.sh"
  prepare_release_build shadelint ir-dump
fi

mkdir -p "$work"
cd "$work"
for count in "${counts[@]}"; do
  python3 "$root/bench/generate_functions.py" "full-$count.cg" --functions "$count" --shape chain
  for level in 0 3; do
    # The check must end on its own: no fatal line, an exit code of errors only.
    set +e
    "$shadelint" -profile orv_fp_hxt4 -O$level "full-$count.cg" 2>check.err
    status=$?
    set -e
    if grep -q 'D40[23]' check.err || [ "$status" -ne 0 ]; then
      echo "bench: -O$level on $count helpers did not pass cleanly (exit code $status):" >&2
      head -20 check.err >&2
      exit 1
    fi
    python3 - "$runs" "$count" "$level" "$shadelint" -profile orv_fp_hxt4 -O$level \
      "full-$count.cg" <<'PY'
import statistics, subprocess, sys, time
runs, count, level, command = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4:]
times = []
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times.append(time.perf_counter() - start)
median = statistics.median(times)
print("bench: full check, %5d helpers -O%s: %.3f s, %.1f us per helper" %
      (count, level, median, median / count * 1e6))
PY
    "$irdump" -time-passes -profile orv_fp_hxt4 -O$level "full-$count.cg" 2>&1 >/dev/null |
      grep -E '^ *[0-9.]+ ms +[0-9]+ x ' | sed -n '1,5s/^/bench:   /p'
  done
done
