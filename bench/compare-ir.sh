#!/usr/bin/env bash
# Compares two builds of the checker on every lit, example and bench shader:
# the IR after the whole pipeline (`ir-dump` with the pipeline's passes in
# order) and the checker's messages and exit code, at -O0 and -O3. Prints
# each shader whose output differs and ends non-zero when one does.
#
# usage: bench/compare-ir.sh OLD-BIN-DIR NEW-BIN-DIR [shader...]
# (each directory holds ir-dump and shadelint; default shaders: tests/lit,
# examples and the generated bench shaders under build/bench-*)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
old=$1
new=$2
shift 2
shaders=("$@")
if [ ${#shaders[@]} -eq 0 ]; then
  mapfile -t shaders < <(find "$root/tests/lit" "$root/examples" "$root"/build/bench-* \
    -name '*.cg' 2>/dev/null | sort)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

profileOf() {
  case "$1" in *_vp*|*vertex*) echo orv_vp_hxt4 ;; *) echo orv_fp_hxt4 ;; esac
}

differ=0
count=0
for shader in "${shaders[@]}"; do
  profile=$(profileOf "$shader")
  for level in 0 3; do
    options=(-profile "$profile" -O$level "$shader")
    passes=$("$old/ir-dump" -pipeline "${options[@]}" 2>/dev/null |
      awk '!/^\+/ { sub(/^[0-9]+ /, ""); sub(/:.*/, ""); printf "%s%s", sep, $0; sep = "," }')
    [ -n "$passes" ] || continue
    for side in old new; do
      dir=${!side}
      timeout 120 "$dir/ir-dump" -passes="$passes" "${options[@]}" >"$work/$side.ir" 2>&1
      echo "exit $?" >>"$work/$side.ir"
      timeout 120 "$dir/shadelint" "${options[@]}" >"$work/$side.msg" 2>&1
      echo "exit $?" >>"$work/$side.msg"
    done
    count=$((count + 1))
    if ! cmp -s "$work/old.ir" "$work/new.ir" || ! cmp -s "$work/old.msg" "$work/new.msg"; then
      echo "differs: -O$level $shader"
      differ=1
    fi
  done
done
echo "compare-ir: $count runs compared"
exit $differ
