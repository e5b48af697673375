#!/usr/bin/env bash
# Start-up cost: the checker on a one-line fragment shader with the built-in
# library and with -nostdlib, one process per run, the two runs alternating
# so that a busy machine slows both alike. Prints the median of each and
# their ratio, each run's peak memory, and its instruction count when
# valgrind is installed.
#
# usage: bench/startup.sh [runs]     (default 200)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-200}
work=$root/build/bench-startup
shadelint=$root/build/release/bin/shadelint

source "$root/bench/common.sh"
prepare_release_build shadelint

mkdir -p "$work"
cd "$work"
echo 'float4 main(float4 colour : COLOR0) : COLOR { return colour; }' >one.cg
for flag in "" -nostdlib; do
  # shellcheck disable=SC2086
  "$shadelint" -profile orv_fp_hxt4 $flag one.cg || {
    echo "bench: the one-line shader does not pass${flag:+ with $flag}" >&2
    exit 1
  }
done

python3 - "$runs" "$shadelint" <<'PY'
import statistics, subprocess, sys, time
runs, shadelint = int(sys.argv[1]), sys.argv[2]
commands = {
    "library": [shadelint, "-profile", "orv_fp_hxt4", "one.cg"],
    "-nostdlib": [shadelint, "-profile", "orv_fp_hxt4", "-nostdlib", "one.cg"],
}
times = {name: [] for name in commands}
for _ in range(runs + 5):
    for name, command in commands.items():
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times[name].append(time.perf_counter() - start)
medians = {name: statistics.median(spent[5:]) for name, spent in times.items()}
for name, median in medians.items():
    print("bench: one-line check, %-9s %6.2f ms (median of %d)" % (name, 1000 * median, runs))
print("bench: ratio library/-nostdlib: %.2f" % (medians["library"] / medians["-nostdlib"]))
PY

if [ -x /usr/bin/time ]; then
  for flag in "" -nostdlib; do
    # shellcheck disable=SC2086
    peak=$(/usr/bin/time -f %M "$shadelint" -profile orv_fp_hxt4 $flag one.cg 2>&1 >/dev/null |
      tail -n 1)
    echo "bench: one-line check, ${flag:-library} peak memory: $peak KB"
  done
fi

if command -v valgrind >/dev/null; then
  for flag in "" -nostdlib; do
    # shellcheck disable=SC2086
    count=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$shadelint" \
      -profile orv_fp_hxt4 $flag one.cg 2>&1 | sed -n 's/.*refs: *//p')
    echo "bench: one-line check, ${flag:-library} instructions: $count"
  done
fi
