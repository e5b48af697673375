#!/usr/bin/env bash
# Runs the built shadelint the way `make run` shows it. Without a shader: its
# version and usage, then each example shader preprocessed and checked. With
# one: its version, then that shader checked. Each run with its real output
# and exit code.
#
#   scripts/run-examples.sh [SHADER [PROFILE [ENTRY [OPTION...]]]]
#
# Empty arguments are left out. Without PROFILE, a shader named *_vp.cg is a
# vertex program and *_fp.cg a fragment program (.cgfx alike). ENTRY names
# the entry function (-entry; "main" when empty). The OPTIONs (-I, -D,
# -lang jp, -O0, -E, ...) go before the file in every run; a .cgfx file is
# checked with -fx. SHADER and the options' paths are taken from the current
# folder, the examples from the tree's.
#
# With a shader, the script ends with the check's exit code (the number of
# errors, 1 for a bad command line), so that it can serve in other scripts;
# without one it ends with 0 once every example has been shown. Its own
# errors (no such shader, no profile for it, no checker built) end it with
# 125, as `env` and `timeout` end for theirs, before any "[exit code N]"
# line: a check ends with 125 only when it finds exactly 125 errors.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
own_error=125

shader=${1:-}
profile=${2:-}
entry=${3:-}
shift $(($# < 3 ? $# : 3))
options=("$@")
program=${SHADELINT:-$root/build/dev/bin/shadelint}
# This shows the program's own output; finding leaks is the test suite's job.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

if [ ! -x "$program" ]; then
  echo "run-examples: $program is not built; run 'make run'" >&2
  exit "$own_error"
fi

profile_for() {
  case "$1" in
  *_vp.cg | *_vp.cgfx) echo orv_vp_hxt4 ;;
  *_fp.cg | *_fp.cgfx) echo orv_fp_hxt4 ;;
  *) return 1 ;;
  esac
}

# Prints the command line, then everything the program writes, then its exit
# code, which it keeps in `status`.
status=0
show() {
  echo "\$ shadelint $*"
  "$program" "$@" 2>&1
  status=$?
  echo "[exit code $status]"
  echo
}

# The arguments of one run on FILE, MODE being -E or empty.
arguments_for() {
  local file=$1 mode=$2
  arguments=()
  [ -n "$mode" ] && arguments+=("$mode")
  arguments+=(-profile "${profile:-$(profile_for "$file")}")
  [ -n "$entry" ] && arguments+=(-entry "$entry")
  case "$file" in
  *.cgfx) arguments+=(-fx) ;;
  esac
  arguments+=("${options[@]}" "$file")
}

if [ -n "$shader" ]; then
  if [ ! -f "$shader" ]; then
    echo "run-examples: no shader file $shader" >&2
    exit "$own_error"
  fi
  if [ -z "$profile" ] && ! profile=$(profile_for "$shader"); then
    echo "run-examples: give PROFILE=orv_vp_hxt4 or PROFILE=orv_fp_hxt4 for $shader" >&2
    exit "$own_error"
  fi
  show -version
  arguments_for "$shader" ""
  show "${arguments[@]}"
  exit "$status"
fi

cd "$root" || exit "$own_error"
show -version
show -help
for file in examples/*.cg; do
  arguments_for "$file" -E
  show "${arguments[@]}"
done
echo "# Each shader checked: its messages, then its exit code, the number of errors"
echo "# (draft_fp.cg is left with mistakes, to show what the checker finds)."
echo
for file in examples/*.cg; do
  arguments_for "$file" ""
  show "${arguments[@]}"
done
