#!/usr/bin/env bash
# Start-up and small-file cost: one process per shader over a folder of many
# small shaders, as the plug-in runs the checker, shadelint -E -P against the
# system C preprocessor (cpp -P), in one run.
#
# usage: bench/run-many.sh [shaders]     (default 200)
#
# Builds the release preset, generates the folder under build/bench/small/,
# checks that both preprocessors accept every shader, then times one pass over
# the folder with each, with hyperfine (installed from Debian when missing) or,
# failing that, with plain repeated timing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-200}
runs=${BENCH_RUNS:-10}
input=$root/build/bench/small
shadelint=$root/build/release/bin/shadelint

source "$root/bench/common.sh"
prepare_release_build shadelint
install_timing_tools

rm -rf "$input"
python3 "$root/bench/generate_shader.py" "$input" --small "$count"
bytes=$(cat "$input"/*.cg | wc -c)

cd "$input"
for f in shader_*.cg; do
  "$shadelint" -E -P "$f" >/dev/null
  cpp -P "$f" >/dev/null
done

shadelint_cmd="for f in shader_*.cg; do $shadelint -E -P \$f; done"
cpp_cmd="for f in shader_*.cg; do cpp -P \$f; done"
seconds_shadelint=""
seconds_cpp=""
if command -v hyperfine >/dev/null; then
  hyperfine --warmup 1 --runs "$runs" --export-json "$root/build/bench/times-many.json" \
    --output=null -n shadelint "$shadelint_cmd" -n cpp "$cpp_cmd"
  read -r seconds_shadelint seconds_cpp < <(python3 -c '
import json, sys
results = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
print(results["shadelint"], results["cpp"])' "$root/build/bench/times-many.json")
else
  time_of() {
    python3 - "$runs" "$1" <<'PY'
import subprocess, sys, time
runs = int(sys.argv[1]); command = sys.argv[2]
subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, check=True)  # warm-up
spent = []
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, check=True)
    spent.append(time.perf_counter() - start)
print(sum(spent) / len(spent))
PY
  }
  seconds_shadelint=$(time_of "$shadelint_cmd")
  seconds_cpp=$(time_of "$cpp_cmd")
fi

python3 - "$count" "$bytes" "$seconds_shadelint" "$seconds_cpp" <<'EOF2'
import sys
count, size, ours, theirs = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
print("%d shaders, %d bytes, one process each" % (count, size))
print("shadelint -E -P: %7.2f ms per shader (%.3f s)" % (1000 * ours / count, ours))
print("cpp -P:          %7.2f ms per shader (%.3f s)" % (1000 * theirs / count, theirs))
print("ratio shadelint/cpp throughput: %.2f" % (theirs / ours))
EOF2
