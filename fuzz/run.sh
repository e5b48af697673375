#!/usr/bin/env bash
# Builds the fuzz preset and runs the preprocess-only fuzzer.
#
# usage: fuzz/run.sh [seconds] [extra libFuzzer arguments...]   (default 600)
#
# The corpus grows in build/fuzz/corpus (seeded from fuzz/corpus); inputs that
# crash, hang or leak are written to build/fuzz/artifacts/. The script ends
# with the fuzzer's exit code: 0 only when the whole run found nothing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true

source "$root/scripts/install-missing.sh"

bash "$root/scripts/setup.sh"
# clang and its libFuzzer runtime; llvm-14 brings the symbolizer for readable reports.
install_missing clang-14 libclang-rt-14-dev llvm-14

cd "$root"
export CCACHE_BASEDIR=$root
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 3 --target preprocess_fuzzer

work=$root/build/fuzz
mkdir -p "$work/corpus" "$work/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-14/bin/llvm-symbolizer}

# Each input is at most 4 KB, may use 1 GB and must finish within 10 s. The
# target's own output (diagnostics) is closed; the fuzzer's reports still show.
"$work/bin/preprocess_fuzzer" \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
  -close_fd_mask=3 \
  -dict="$root/fuzz/preprocessor.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
  "$@" "$work/corpus" "$root/fuzz/corpus"
