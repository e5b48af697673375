#!/usr/bin/env bash
# Builds the fuzz preset and runs one of iapdialog's fuzzers.
#
# usage: fuzz/iapdialog/run.sh appinfo|ticket [seconds] [extra libFuzzer arguments...]
#
# The corpus grows in build/fuzz/iapdialog-<name>-corpus (seeded from
# fuzz/iapdialog/<name>-corpus); inputs that crash, hang or leak are written to
# build/fuzz/artifacts/. Keep each finding, once fixed, in
# fuzz/iapdialog/regressions/<name>/: the unit tests run them all.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
name=${1:?usage: run.sh appinfo|ticket [seconds]}
seconds=${2:-300}
shift 2 || shift || true

bash "$root/scripts/setup.sh"
cd "$root"
export CCACHE_BASEDIR=$root
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 3 --target "iap_${name}_fuzzer"

work=$root/build/fuzz
mkdir -p "$work/iapdialog-$name-corpus" "$work/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-14/bin/llvm-symbolizer}

"$work/bin/iap_${name}_fuzzer" \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -close_fd_mask=1 -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
  "$@" "$work/iapdialog-$name-corpus" "$root/fuzz/iapdialog/$name-corpus"
