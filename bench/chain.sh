#!/usr/bin/env bash
# Helpers that call each other in a chain (each calls the one before, the
# entry only the last: bench/generate_functions.py --shape chain), checked at
# -O0 (calls kept) and -O3 (every call inlined). Prints the user time and
# peak memory of each check, median of the runs, and the ratios that tell
# whether inlining the chain grows near-linearly: -O3 against -O0 at the
# larger count, and the larger count against the smaller at -O3.
#
# usage: bench/chain.sh [small [large]]     (default 100 and 400)
# SHADELINT=path times another build of the checker instead of the release
# one (which is then not built).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
small=${1:-100}
large=${2:-400}
runs=${BENCH_RUNS:-3}
work=$root/build/bench-chain
shadelint=${SHADELINT:-$root/build/release/bin/shadelint}

if [ -z "${SHADELINT:-}" ]; then
  source "$root/bench/common.sh"
  prepare_release_build shadelint
fi

mkdir -p "$work"
cd "$work"
for count in "$small" "$large"; do
  python3 "$root/bench/generate_functions.py" "chain-$count.cg" --functions "$count" --shape chain
done

python3 - "$runs" "$shadelint" "$small" "$large" <<'PY'
import os, statistics, subprocess, sys
runs, shadelint, small, large = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
def measure(count, level):
    times, peaks = [], []
    for _ in range(runs):
        command = [shadelint, "-profile", "orv_fp_hxt4", "-nostdlib", level, "chain-%s.cg" % count]
        pid = os.fork()
        if pid == 0:
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 1)
            os.dup2(null, 2)
            os.execv(shadelint, command)
        _, status, usage = os.wait4(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("bench: %s on %s helpers did not pass cleanly" % (level, count))
        times.append(usage.ru_utime + usage.ru_stime)
        peaks.append(usage.ru_maxrss / 1024)
    return statistics.median(times), statistics.median(peaks)
results = {}
for count in (small, large):
    for level in ("-O0", "-O3"):
        time, peak = measure(count, level)
        results[count, level] = time
        print("bench: %4s helpers %s: %7.3f s, %7.1f MB" % (count, level, time, peak))
print("bench: %s helpers -O3 / -O0: %.2f" % (large, results[large, "-O3"] / results[large, "-O0"]))
print("bench: -O3 %s / %s helpers: %.2f" % (large, small, results[large, "-O3"] / results[small, "-O3"]))
PY
