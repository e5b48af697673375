#!/usr/bin/env bash
# Preprocessor throughput: shadelint -E -P against the system C preprocessor
# (cpp -P) on the same generated source tree, in one run.
#
# usage: bench/run.sh [megabytes]     (default 12)
#
# Builds the release preset, generates the tree under build/bench/, checks
# that both preprocessors accept it, then times both with hyperfine (installed
# from Debian when missing) or, failing that, with plain repeated timing, and
# prints the throughput of each and their ratio.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
megabytes=${1:-12}
runs=${BENCH_RUNS:-10}
input=$root/build/bench/input
shadelint=$root/build/release/bin/shadelint

source "$root/bench/common.sh"
prepare_release_build shadelint
install_timing_tools

rm -rf "$input"
python3 "$root/bench/generate_shader.py" "$input" --megabytes "$megabytes"
bytes=$(cat "$input"/main.cg "$input"/inc/*.h | wc -c)

cd "$input"
shadelint_cmd="$shadelint -E -P main.cg"
cpp_cmd="cpp -P main.cg"
# Both must succeed and keep the same amount of code before timing means anything.
$shadelint_cmd >"$root/build/bench/shadelint.out"
cpp -P main.cg >"$root/build/bench/cpp.out"
echo "bench: input $bytes bytes; output shadelint $(wc -c <"$root/build/bench/shadelint.out")," \
  "cpp $(wc -c <"$root/build/bench/cpp.out") bytes (white space differs)"

# Mean wall-clock seconds of one run of each command.
seconds_shadelint=""
seconds_cpp=""
if command -v hyperfine >/dev/null; then
  hyperfine --warmup 2 --runs "$runs" --export-json "$root/build/bench/times.json" \
    --output=null -n shadelint "$shadelint_cmd" -n cpp "$cpp_cmd"
  read -r seconds_shadelint seconds_cpp < <(python3 -c '
import json, sys
results = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
print(results["shadelint"], results["cpp"])' "$root/build/bench/times.json")
else
  time_of() {
    python3 - "$runs" "$@" <<'EOF'
import subprocess, sys, time
runs = int(sys.argv[1]); command = sys.argv[2:]
subprocess.run(command, stdout=subprocess.DEVNULL, check=True)  # warm-up
best = []
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
    best.append(time.perf_counter() - start)
print(sum(best) / len(best))
EOF
  }
  seconds_shadelint=$(time_of $shadelint_cmd)
  seconds_cpp=$(time_of $cpp_cmd)
fi

python3 - "$bytes" "$seconds_shadelint" "$seconds_cpp" <<'EOF'
import sys
size, ours, theirs = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
mb = size / 1e6
print("shadelint -E -P: %7.1f MB/s (%.3f s)" % (mb / ours, ours))
print("cpp -P:          %7.1f MB/s (%.3f s)" % (mb / theirs, theirs))
print("ratio shadelint/cpp throughput: %.2f" % (theirs / ours))
EOF
