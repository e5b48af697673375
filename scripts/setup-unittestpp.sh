#!/usr/bin/env bash
# Cross-builds UnitTest++ for the Windows plug-in's self-checks: Debian ships
# it for Linux only, so its source package is fetched with apt and built once
# per work tree with the mingw-w64 -posix compilers into build/deps/. Later
# runs find it built and do nothing.
#
# apt reads a sources file and keeps package lists of this tree's own
# (build/deps/apt/): the system's sources, lists and caches stay as they are.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps=$root/build/deps
# Only the x86-64 build has the plug-in.
triplet=x86_64-w64-mingw32
toolchain=$root/cmake/toolchains/mingw-x64.cmake
prefix=$deps/unittest++/$triplet

# Written last: an interrupted build is redone by the next run.
stamp=$prefix/built
if [ -f "$stamp" ]; then
  exit 0
fi

start=$SECONDS
echo "setup: building UnitTest++ for $triplet from Debian's source package"

# The suite and mirror the machine already uses for its binary packages.
. /etc/os-release
suite=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
. "$root/scripts/deb-src.sh"
. "$root/scripts/apt-update.sh"
use_deb_src "$deps/apt" "$suite"
apt_update setup "fetching unittest++ (Debian's $suite source index on $mirror)" \
  apt-get "${apt_options[@]}" || exit 1
source_dir=$deps/unittest++-source
rm -rf "$source_dir"
mkdir -p "$source_dir"
(cd "$source_dir" && apt-get "${apt_options[@]}" -qq source unittest++ >/dev/null)
unpacked=$(find "$source_dir" -mindepth 1 -maxdepth 1 -type d -name 'unittest++-*' | head -n 1)
[ -n "$unpacked" ] || {
  echo "setup: apt-get source unittest++ unpacked nothing in $source_dir" >&2
  exit 1
}

# Its own tests and its -Werror stay out: neither runs on this machine. The
# compiler cache serves the next fresh clone.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$root
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
work=$deps/unittest++-build/$triplet
rm -rf "$work" "$prefix"
cmake -S "$unpacked" -B "$work" -G Ninja -Wno-dev -Wno-deprecated --no-warn-unused-cli \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DUTPP_INCLUDE_TESTS_IN_BUILD=OFF -DUTPP_AMPLIFY_WARNINGS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" "${launcher[@]}" >/dev/null
cmake --build "$work" -j "${JOBS:-$(nproc)}" >/dev/null
cmake --install "$work" >/dev/null
rm -rf "$work"
echo "${unpacked##*/}" >"$stamp"
echo "setup: UnitTest++ for $triplet is in $prefix ($((SECONDS - start)) s)"
