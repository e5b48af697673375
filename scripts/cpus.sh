#!/usr/bin/env bash
# Prints how many processors the build and the tests may keep busy: those
# this process may run on, or fewer where its control group's quota allows
# less (a container that shows every core of its host but lets it use two).
# Oversubscribed, the wine tests' one wineserver starves and every Windows
# program waits on it.
set -euo pipefail
count=$(nproc)
quota='' period=''
if [[ -r /sys/fs/cgroup/cpu.max ]]; then
  read -r quota period </sys/fs/cgroup/cpu.max
elif [[ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us && -r /sys/fs/cgroup/cpu/cpu.cfs_period_us ]]; then
  quota=$(</sys/fs/cgroup/cpu/cpu.cfs_quota_us)
  period=$(</sys/fs/cgroup/cpu/cpu.cfs_period_us)
fi
# "max" (v2) and -1 (v1) mean no quota.
if [[ $quota =~ ^[0-9]+$ && $period =~ ^[1-9][0-9]*$ ]]; then
  allowed=$(((quota + period - 1) / period))
  if ((allowed >= 1 && allowed < count)); then
    count=$allowed
  fi
fi
echo "$count"
