#!/usr/bin/env bash
# Prints how many processors the build and the tests may keep busy: those
# this process may run on, or fewer where a control group's quota allows
# less (a container that shows every core of its host but lets it use two):
# jobs beyond them only wait for each other.
set -euo pipefail
count=$(nproc)

# Lowers `count` to a quota of QUOTA microseconds per PERIOD ("max" or -1:
# none).
limit() {
  local quota=$1 period=$2 allowed
  [[ $quota =~ ^[0-9]+$ && $period =~ ^[1-9][0-9]*$ ]] || return 0
  allowed=$(((quota + period - 1) / period))
  if ((allowed >= 1 && allowed < count)); then
    count=$allowed
  fi
}

# The group this process is in and each group above it, as seen from here.
v2=$(sed -n 's/^0:://p' /proc/self/cgroup 2>/dev/null || true)
v1=$(sed -n 's/^[0-9]*:[^:]*\bcpu\b[^:]*://p' /proc/self/cgroup 2>/dev/null || true)
for path in "$v2" "${v2%/*}" ""; do
  file=/sys/fs/cgroup${path%/}/cpu.max
  if [[ -r $file ]]; then
    read -r quota period <"$file"
    limit "$quota" "$period"
  fi
done
for root in /sys/fs/cgroup/cpu /sys/fs/cgroup/cpu,cpuacct; do
  for path in "$v1" ""; do
    dir=$root${path%/}
    if [[ -r $dir/cpu.cfs_quota_us && -r $dir/cpu.cfs_period_us ]]; then
      limit "$(<"$dir/cpu.cfs_quota_us")" "$(<"$dir/cpu.cfs_period_us")"
    fi
  done
done
echo "$count"
