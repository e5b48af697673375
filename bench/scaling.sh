#!/usr/bin/env bash
# How single passes grow with their input: each case is checked at a size
# and at four times it, and the named pass's time (summed over its runs, from
# `ir-dump -time-passes`, median of the runs) is printed with its ratio. A
# near-linear pass stays under 4.8 for four times the input.
#   unroll: "remove dead code" after unrolling an "always" loop of N
#           iterations (bench/generate_loops.py --kind unroll), -O3;
#   arrays: "convert to SSA" on a loop body of S statements with S/5 loads
#           and stores of local arrays (--kind licm), -O3;
#   calls:  "convert to SSA" at -O0 on an entry that reads C uniforms
#           through C calls that stay calls (generate_calls_uniforms.py);
#           and "find undefined variable usage" on the same shaders, which
#           inlines the calls into its own form of the program.
#   chain:  "convert to SSA" at -O3 on a chain of H helpers, all inlined
#           into the entry (generate_functions.py --shape chain): each
#           helper's locals are read again after the whole inlined chain
#           below it.
#   setters: all the passes at -O0 on W statics and W one-line setters, all
#           called in the entry's one block, which then reads every static
#           (generate_static_writers.py --shape setters): at most about 5
#           for four times the setters.
#   writers: all the passes at -O0 on K statics, one writer of them all and
#           K helpers that each call it (--shape helpers): the calls write
#           K times K statics, so at most the square's 16.
#
# usage: bench/scaling.sh [N [S [C [H [W [K]]]]]]
#        (default 250, 1000, 512, 250, 500 and 100)
# IR_DUMP=path times another build's ir-dump instead of the release one.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
iterations=${1:-250}
statements=${2:-1000}
calls=${3:-512}
helpers=${4:-250}
setters=${5:-500}
writers=${6:-100}
runs=${BENCH_RUNS:-3}
work=$root/build/bench-scaling
irdump=${IR_DUMP:-$root/build/release/bin/ir-dump}

if [ -z "${IR_DUMP:-}" ]; then
  source "$root/bench/common.sh"
  prepare_release_build ir-dump
fi

mkdir -p "$work"
cd "$work"
for factor in 1 4; do
  python3 "$root/bench/generate_loops.py" "unroll$factor.cg" --kind unroll \
    --size $((iterations * factor))
  python3 "$root/bench/generate_loops.py" "arrays$factor.cg" --kind licm \
    --size $((statements * factor)) --memory $((statements * factor / 5))
  python3 "$root/bench/generate_calls_uniforms.py" "calls$factor.cg" --size $((calls * factor))
  python3 "$root/bench/generate_functions.py" "chain$factor.cg" --shape chain \
    --functions $((helpers * factor))
  python3 "$root/bench/generate_static_writers.py" "setters$factor.cg" --shape setters \
    --size $((setters * factor))
  python3 "$root/bench/generate_static_writers.py" "writers$factor.cg" --shape helpers \
    --size $((writers * factor))
done

python3 - "$runs" "$irdump" <<'PY'
import re, statistics, subprocess, sys
runs, irdump = int(sys.argv[1]), sys.argv[2]
# The named pass's milliseconds, or with "total" the sum of all the passes'.
def passTime(shader, level, name):
    times = []
    line = r"^\s*([0-9.]+) ms total$" if name == "total" else r"^\s*([0-9.]+) ms +\d+ x %s$" % re.escape(name)
    for _ in range(runs):
        command = [irdump, "-time-passes", "-profile", "orv_fp_hxt4", "-nostdlib", level, shader]
        result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            sys.exit("bench: %s failed: %s" % (shader, result.stderr[-400:]))
        found = re.search(line, result.stderr, re.M)
        if not found:
            sys.exit("bench: no time for %s on %s" % (name, shader))
        times.append(float(found.group(1)))
    return statistics.median(times)
# A case with a limit prints whether its ratio keeps within it.
for case, level, name, limit in (("unroll", "-O3", "remove dead code", None),
                                 ("arrays", "-O3", "convert to SSA", None),
                                 ("calls", "-O0", "convert to SSA", None),
                                 ("calls", "-O0", "find undefined variable usage", None),
                                 ("chain", "-O3", "convert to SSA", None),
                                 ("setters", "-O0", "total", 5.0),
                                 ("writers", "-O0", "total", 16.0)):
    small, large = passTime(case + "1.cg", level, name), passTime(case + "4.cg", level, name)
    verdict = ""
    if limit:
        verdict = " (limit %.0f: %s)" % (limit, "kept" if large / small <= limit else "EXCEEDED")
    print("bench: %-7s %-16s %9.1f ms, x4 input %9.1f ms: ratio %.2f%s"
          % (case, name, small, large, large / small, verdict))
PY
