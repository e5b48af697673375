#!/usr/bin/env bash
# Front-end throughput: `shadelint -profile orv_fp_hxt4 -nostdlib -O0 file.cg` on
# one generated shader of many functions, structs and expressions (tens of
# thousands of lines), beside `shadelint -E -P` of the same file. Prints the
# lines checked per second and the ratio of the check to preprocessing alone,
# then the front end's own lines per second (preprocessing, parsing and
# checking, before IR generation and the passes) and IR generation's, from
# the medians of the test tool `ir-dump -time-passes` over the same runs.
#
# usage: bench/frontend.sh [functions]     (default 2000, some 30,000 lines)
#
# The entry calls every function, so the run also lowers them all; the script
# checks that the run passes without a message before timing it. At -O0 the
# calls stay calls: each function calls the one before it, and inlining them
# all, callees first, copies the chain's bodies quadratically often.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
functions=${1:-2000}
runs=${BENCH_RUNS:-10}
work=$root/build/bench-frontend
shadelint=$root/build/release/bin/shadelint
irdump=$root/build/release/bin/ir-dump

source "$root/bench/common.sh"
prepare_release_build shadelint ir-dump
install_timing_tools

mkdir -p "$work"
cd "$work"
python3 "$root/bench/generate_functions.py" shader.cg --functions "$functions"
lines=$(wc -l <shader.cg)
echo "bench: shader.cg, $functions functions, $lines lines, $(wc -c <shader.cg) bytes"

# The check must get through without a message of its own.
set +e
"$shadelint" -profile orv_fp_hxt4 -nostdlib -O0 shader.cg 2>check.err
status=$?
set -e
if [ "$status" -ne 0 ] || [ -s check.err ]; then
  echo "bench: the check did not pass cleanly (exit code $status):" >&2
  head -20 check.err >&2
  exit 1
fi
"$shadelint" -E -P shader.cg >/dev/null

check_cmd="$shadelint -profile orv_fp_hxt4 -nostdlib -O0 shader.cg"
preprocess_cmd="$shadelint -E -P shader.cg"
if command -v hyperfine >/dev/null; then
  hyperfine --warmup 2 --runs "$runs" --export-json times.json --output=null \
    -n "check" "$check_cmd" -n "preprocess" "$preprocess_cmd"
  read -r check pre < <(python3 -c '
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print(results["check"], results["preprocess"])' times.json)
else
  read -r check pre < <(python3 - "$runs" "$check_cmd" "$preprocess_cmd" <<'PY'
import statistics, subprocess, sys, time
runs = int(sys.argv[1])
def median(command):
    subprocess.run(command.split(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command.split(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)
print(median(sys.argv[2]), median(sys.argv[3]))
PY
  )
fi
python3 - "$lines" "$check" "$pre" <<'PY'
import sys
lines, check, pre = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
print("bench: check -nostdlib %.3f s, %.0f lines/s; -E -P %.3f s; ratio check/-E: %.1f"
      % (check, lines / check, pre, check / pre))
PY

# The steps before the passes, timed inside one run by the test tool.
for _ in $(seq "$runs"); do
  "$irdump" -time-passes -profile orv_fp_hxt4 -nostdlib -O0 shader.cg 2>&1 >/dev/null |
    tr -d '\r' | head -2
done >phases.txt
python3 - "$lines" phases.txt <<'PY'
import statistics, sys
lines = int(sys.argv[1])
phases = {"front end": [], "IR generation": []}
for line in open(sys.argv[2]):
    milliseconds, name = line.strip().split(" ms ", 1)
    phases[name].append(float(milliseconds))
front, irgen = (statistics.median(phases[name]) for name in ("front end", "IR generation"))
print("bench: front end %.1f ms, %.0f lines/s; IR generation %.1f ms, %.0f lines/s"
      % (front, lines / front * 1000, irgen, lines / irgen * 1000))
PY
