#!/usr/bin/env bash
# Runs the built shadelint the way `make run` shows it: its version and usage,
# then each example shader (or SHADER with PROFILE) preprocessed and checked,
# with its real output and exit code.
#
#   scripts/run-examples.sh [SHADER [PROFILE]]
#
# Without PROFILE, a shader named *_vp.cg is a vertex program and *_fp.cg a
# fragment program.
set -uo pipefail
cd "$(dirname "$0")/.."

shader=${1:-}
profile=${2:-}
program=${SHADELINT:-build/dev/bin/shadelint}
# This shows the program's own output; finding leaks is the test suite's job.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

if [ ! -x "$program" ]; then
  echo "run-examples: $program is not built; run 'make run'" >&2
  exit 2
fi

profile_for() {
  case "$1" in
  *_vp.cg | *_vp.cgfx) echo orv_vp_hxt4 ;;
  *_fp.cg | *_fp.cgfx) echo orv_fp_hxt4 ;;
  *) return 1 ;;
  esac
}

# Prints the command line, then everything the program writes, then its exit
# code.
show() {
  echo "\$ shadelint $*"
  "$program" "$@" 2>&1
  echo "[exit code $?]"
  echo
}

if [ -n "$shader" ]; then
  if [ -z "$profile" ] && ! profile=$(profile_for "$shader"); then
    echo "run-examples: give PROFILE=orv_vp_hxt4 or PROFILE=orv_fp_hxt4 for $shader" >&2
    exit 2
  fi
  shaders=("$shader")
else
  shaders=(examples/*.cg)
fi

show -version
show -help
for file in "${shaders[@]}"; do
  show -E -profile "${profile:-$(profile_for "$file")}" "$file"
done
echo "# Each shader checked: its messages, then its exit code, the number of errors"
echo "# (draft_fp.cg is left with mistakes, to show what the checker finds)."
echo
for file in "${shaders[@]}"; do
  show -profile "${profile:-$(profile_for "$file")}" "$file"
done
