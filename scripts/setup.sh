#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and CI need.
# Does nothing when all of them are present.
set -euo pipefail

packages=(
  cmake
  ninja-build
  g++
  make
  ccache
  python3
  googletest
  libgtest-dev
  llvm-14-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
