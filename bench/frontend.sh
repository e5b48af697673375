#!/usr/bin/env bash
# Front-end time: `shadelint -profile orv_fp_hxt4 file.cg` (preprocessing,
# parsing, semantic analysis and pragmas, built-in library included) beside
# `shadelint -E -P` of the same file, on one generated shader of many
# functions.
#
# usage: bench/frontend.sh [functions]     (default 2000)
#
# IR generation does not lower function bodies yet, so the run is almost all
# front end; the script checks that the run passes without a message before
# timing it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
functions=${1:-2000}
runs=${BENCH_RUNS:-10}
work=$root/build/bench-frontend
shadelint=$root/build/release/bin/shadelint

bash "$root/scripts/setup.sh"
if ! command -v hyperfine >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  { $sudo apt-get update >/dev/null &&
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y hyperfine >/dev/null; } ||
    echo "bench: hyperfine not available; timing with a plain loop"
fi

cd "$root"
export CCACHE_BASEDIR=$root
cmake --preset release >/dev/null
cmake --build --preset release -j 3 --target shadelint >/dev/null

mkdir -p "$work"
cd "$work"
python3 "$root/bench/generate_functions.py" shader.cg --functions "$functions"
echo "bench: shader.cg, $functions functions, $(wc -c <shader.cg) bytes"

# The check must get through the front end without a message of its own.
set +e
"$shadelint" -profile orv_fp_hxt4 shader.cg 2>check.err
status=$?
set -e
if [ "$status" -ne 0 ] || [ -s check.err ]; then
  echo "bench: the front end did not pass cleanly (exit code $status):" >&2
  head -20 check.err >&2
  exit 1
fi
"$shadelint" -E -P shader.cg >/dev/null

check_cmd="$shadelint -profile orv_fp_hxt4 shader.cg"
preprocess_cmd="$shadelint -E -P shader.cg"
if command -v hyperfine >/dev/null; then
  hyperfine --warmup 2 --runs "$runs" -i --export-json times.json --output=null \
    -n "front end" "$check_cmd" -n "preprocess" "$preprocess_cmd"
  python3 - times.json <<'PY'
import json, sys
results = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
front, pre = results["front end"], results["preprocess"]
print("bench: front end %.3f s, -E -P %.3f s; parsing and checking take %.3f s (%.1fx -E)"
      % (front, pre, front - pre, front / pre))
PY
else
  python3 - "$runs" "$check_cmd" "$preprocess_cmd" <<'PY'
import subprocess, sys, time
runs = int(sys.argv[1])
def mean(command):
    subprocess.run(command.split(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command.split(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return sum(times) / len(times)
front, pre = mean(sys.argv[2]), mean(sys.argv[3])
print("bench: front end %.3f s, -E -P %.3f s; parsing and checking take %.3f s (%.1fx -E)"
      % (front, pre, front - pre, front / pre))
PY
fi
