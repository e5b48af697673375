#!/usr/bin/env bash
# Builds the fuzz preset and runs one of the checker's fuzzers: the
# preprocess-only one (the default), the whole check reading its input as
# text, or the whole check of programs generated from the input (every level,
# and translation validation); "all" runs the last two one after the other,
# each for half the time. "plugin" runs the plug-in's compile road on
# generated shaders with its real children, holding every delivered text to
# the checked program (PluginFuzzCase.h); it prints its figures at the end.
#
# usage: fuzz/run.sh [preprocess|check|generate|plugin|all] [seconds] [extra libFuzzer arguments...]   (default 600)
#        GENERATE_INPUTS=N fuzz/run.sh generate   (the same N generated programs every time, each once)
#        fuzz/run.sh [preprocess|check|generate|plugin|all] build        (builds the fuzzer, runs nothing)
#
# The corpus grows in build/fuzz/corpus for the preprocessor, in
# build/fuzz/check-corpus for the whole check, in build/fuzz/generate-corpus
# for the generated programs and in build/fuzz/plugin-corpus for the plug-in's
# generated shaders; inputs that crash, hang or leak are written to
# build/fuzz/artifacts/. A timeout counts only when the input is slow when run
# alone too (see fuzz_judging_timeouts). The check is seeded with the shaders of the lit tests
# and the examples that a test checks without errors, without their RUN and
# CHECK lines (which a single mutation would turn into code), each behind the
# option bytes its first RUN line asks for; its mutations are mostly Cg-aware
# (see CheckFuzzer.cpp). The check fuzzers print at the end how many of their
# inputs reached the pipeline. The script ends with the fuzzer's exit code: 0 only
# when the whole run found nothing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
name=preprocess
case ${1:-} in
preprocess | check | generate | plugin | all)
  name=$1
  shift
  ;;
esac
seconds=${1:-600}
shift || true

if [ "$name" = all ]; then
  if [[ $seconds == build ]]; then
    "$0" check build && exec "$0" generate build
  fi
  "$0" check $((seconds / 2)) "$@"
  exec "$0" generate $((seconds - seconds / 2)) "$@"
fi

source "$root/scripts/install-missing.sh"

bash "$root/scripts/setup.sh"
# clang and its libFuzzer runtime; llvm-14 brings the symbolizer for readable reports.
install_missing clang-14 libclang-rt-14-dev llvm-14

cd "$root"
export CCACHE_BASEDIR=$root
# CI compiles in batches, as its other builds do.
cmake --preset fuzz -DHXT4_UNITY=$([ -n "${CI:-}" ] && echo ON || echo OFF) >/dev/null
cmake --build --preset fuzz -j 3 --target "${name}_fuzzer"
[[ $seconds == build ]] && exit 0

work=$root/build/fuzz
mkdir -p "$work/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-14/bin/llvm-symbolizer}
# With -jobs, libFuzzer writes each job's fuzz-N.log in the current folder.
cd "$work"

# Runs a fuzzer (the arguments after the first two) for `seconds`, each input
# limited to `limit` seconds. A timeout ends a libFuzzer run, but it is a
# finding only when the input is slow on a quiet machine too: the input is
# run again alone and judged by the processor time it takes, which a busy
# machine does not stretch. One that finishes within the limit is set aside
# in artifacts/slow-under-load/ and fuzzing goes on for the time left.
timeout_status=72
fuzz_judging_timeouts() {
  local limit=$1 seconds=$2 fuzzer=$3
  shift 3
  local deadline=$((SECONDS + seconds)) marker="$work/artifacts/.run-started" status left artifact
  while :; do
    left=$((deadline - SECONDS))
    ((left > 0)) || return 0
    touch "$marker"
    status=0
    "$fuzzer" -max_total_time="$left" -timeout="$limit" -timeout_exitcode=$timeout_status "$@" ||
      status=$?
    [[ $status == "$timeout_status" ]] || return "$status"
    artifact=$(find "$work/artifacts" -maxdepth 1 -name 'timeout-*' -newer "$marker" | head -n 1)
    [[ -n $artifact ]] || return "$status"
    # Killed once its processor time passes the limit; the wall-clock limit
    # only stops an input that waits without computing.
    if ! (ulimit -t $((limit + 1)) && exec "$fuzzer" -timeout=$((limit * 10)) "$artifact") \
      >"$artifact.alone.log" 2>&1; then
      echo "fuzz/run.sh: $artifact is slow alone too: a finding (its run: $artifact.alone.log)" >&2
      return "$status"
    fi
    mkdir -p "$work/artifacts/slow-under-load"
    mv "$artifact" "$artifact.alone.log" "$work/artifacts/slow-under-load/"
    echo "fuzz/run.sh: $(basename "$artifact") ran within ${limit} s of processor time alone:" \
      "slow only under load, not a finding; fuzzing goes on" >&2
  done
}

# The first RUN line of a shader that names a profile.
profile_line() { grep -m1 -E 'RUN:.*-profile' "$1" || true; }

# The check's two option bytes (see CheckFuzzer.cpp) for a shader, as octal
# escapes, from its first RUN line that names a profile.
entry_names=(main f m g vertex fragment saturate)
option_bytes() {
  local line first=0 second=0 level=5 entry i
  line=$(profile_line "$1")
  [[ $line == *orv_vp_hxt4* || ( -z $line && $1 == *_vp.cg ) ]] && first=$((first | 1))
  [[ $line =~ \ -O([0-4]) ]] && level=${BASH_REMATCH[1]}
  first=$((first | level << 1))
  [[ $line == *" -fx"* || $1 == *.cgfx ]] && first=$((first | 16))
  [[ $line == *-nostdlib* ]] && first=$((first | 32))
  if [[ $line == *-nofastmath* ]]; then
    first=$((first | 64))
  elif [[ $line == *-fastprecision* ]]; then
    first=$((first | 128))
  elif [[ $line == *-bestprecision* ]]; then
    first=$((first | 192))
  fi
  entry=$(sed -nE 's/.*-entry ([A-Za-z_0-9]+).*/\1/p' <<<"$line")
  for i in "${!entry_names[@]}"; do
    [[ ${entry_names[$i]} == "$entry" ]] && second=$((second | i))
  done
  [[ $line == *-invpos* ]] && second=$((second | 8))
  printf '\\%03o\\%03o' "$first" "$second"
}

if [ "$name" = check ]; then
  seeds=$work/check-seeds
  rm -rf "$seeds"
  mkdir -p "$seeds" "$work/check-corpus"
  while IFS= read -r -d '' shader; do
    relative=${shader#"$root"/}
    line=$(profile_line "$shader")
    # Mutants of a shader that stops in the front end mostly stop there too,
    # so the seeds are the shaders that a test checks without errors: not
    # those run only with -E or included by others, not those whose run
    # expects errors. Their macros (-D) come first in the text, and an entry
    # that the option bytes cannot name becomes "main".
    [[ -n $line && $line != *"not "* && ! $line =~ test\ \$\?\ -eq\ [1-9] ]] || continue
    entry=$(sed -nE 's/.*-entry ([A-Za-z_0-9]+).*/\1/p' <<<"$line")
    rename=()
    if [[ -n $entry && " ${entry_names[*]} " != *" $entry "* ]] && ! grep -qw main "$shader"; then
      rename=(-e "s/\\<$entry\\>/main/g")
    fi
    bytes=$(option_bytes "$shader")
    {
      printf "$bytes"
      grep -oE -- ' -D[A-Za-z_][A-Za-z0-9_]*(=[^ ]*)?' <<<"$line" |
        sed -E -e 's/^ -D([^=]*)=(.*)$/#define \1 \2/' -e 's/^ -D(.*)$/#define \1 1/' || true
      sed -E -e '/^[[:space:]]*\/\/[[:space:]]*[A-Z][A-Z0-9_-]*:/d' "${rename[@]}" "$shader"
    } >"$seeds/${relative//\//_}"
  # Not the runaway-unrolling shader: it is written to run until memory runs
  # out, far longer than an input may take.
  done < <(find "$root/tests/lit" "$root/examples" -type f \( -name '*.cg' -o -name '*.cgfx' \) \
    -not -path "$root/tests/lit/fatal/runaway-unrolling.cg" -print0)
  # One input may be 8 KB (a whole shader of the lit tests), may use 1 GB and
  # must finish within 10 s; the checker's messages are closed.
  status=0
  fuzz_judging_timeouts 10 "$seconds" "$work/bin/check_fuzzer" \
    -max_len=8192 -rss_limit_mb=2048 -malloc_limit_mb=1024 -close_fd_mask=3 \
    -dict="$root/fuzz/check.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    "$@" "$work/check-corpus" "$seeds" || status=$?
  exit "$status"
fi

if [ "$name" = plugin ]; then
  # The input only steers the generator: no seeds, no dictionary. One input
  # starts the plug-in's children (the checker twice, the packing
  # preprocessor twice, each behind the watcher) and runs the checker four
  # times in this process to judge what was delivered; the packing
  # preprocessor may take 10 s of it. Its work files are in plugin-work/.
  mkdir -p "$work/plugin-corpus"
  status=0
  fuzz_judging_timeouts 60 "$seconds" "$work/bin/plugin_fuzzer" \
    -max_len=1024 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    "$@" "$work/plugin-corpus" || status=$?
  exit "$status"
fi

if [ "$name" = generate ]; then
  # The input only steers the generator: no seeds, no dictionary. One input
  # runs the check eight times (nine for a vertex program) and the
  # interpreter 160 times: the oracle's 20 input sets, then seven levels'.
  # Inputs take their full length from the start: a program needs a few
  # hundred bytes before it holds the shapes the exact part is made of.
  mkdir -p "$work/generate-corpus"
  status=0
  if [[ -n ${GENERATE_INPUTS:-} ]]; then
    # The same GENERATE_INPUTS inputs every time, from a fixed seed, each
    # run once: a check that cannot pass or fail by chance.
    fixed=$work/generate-fixed
    rm -rf "$fixed"
    mkdir -p "$fixed"
    python3 - "$fixed" "$GENERATE_INPUTS" <<'INPUTS'
import random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
for i in range(count):
    with open(f"{folder}/input-{i:05d}", "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 1025))))
INPUTS
    "$work/bin/generate_fuzzer" -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
      -close_fd_mask=3 -artifact_prefix="$work/artifacts/" "$@" "$fixed"/input-* || status=$?
    exit "$status"
  fi
  fuzz_judging_timeouts 30 "$seconds" "$work/bin/generate_fuzzer" \
    -max_len=1024 -len_control=0 -rss_limit_mb=2048 -malloc_limit_mb=1024 -close_fd_mask=3 \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    "$@" "$work/generate-corpus" || status=$?
  exit "$status"
fi

# Each input is at most 4 KB, may use 1 GB and must finish within 10 s. The
# target's own output (diagnostics) is closed; the fuzzer's reports still show.
mkdir -p "$work/corpus"
fuzz_judging_timeouts 10 "$seconds" "$work/bin/preprocess_fuzzer" \
  -max_len=4096 -rss_limit_mb=2048 -malloc_limit_mb=1024 -close_fd_mask=3 \
  -dict="$root/fuzz/preprocessor.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
  "$@" "$work/corpus" "$root/fuzz/corpus"
