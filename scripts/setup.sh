#!/usr/bin/env bash
# Installs the Debian packages that the Linux build and its tests need, and
# builds the plug-in's packing preprocessor (MojoShader's, into build/deps/):
# what `make check` needs. With --checker only the packages, what `make run`
# needs: the checker uses no kit. With --windows it also sets up the Windows
# builds: the mingw-w64 compilers, wine, the Japanese locale that the Windows
# tests run wine in, and the Windows builds' own kits, cross-built from
# Debian's source packages into build/deps/.
# Does nothing when all of it is present.
#
#   scripts/setup.sh [--checker | --windows]
set -euo pipefail

windows=false
kits=true
case "${1:-}" in
"") ;;
--checker) kits=false ;;
--windows) windows=true ;;
*)
  echo "usage: scripts/setup.sh [--checker | --windows]" >&2
  exit 2
  ;;
esac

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
  # shadeplug: the LZMA SDK's C sources, xz for the tarball of MojoShader's
  # preprocessor (built below), UnitTest++ for its self-checks, OpenSSL's MD5.
  pkg-config
  lzma-dev
  xz-utils
  libunittest++-dev
  libssl-dev
  # edbridge's tests embed the real Mono runtime and compile C# with mcs.
  libmono-2.0-dev
  mono-mcs
)

windows_packages=(
  # mingw-w64 with POSIX threads, and wine for the x86-64 tests. Never
  # wine32: it breaks the wine launcher for 64-bit programs too.
  g++-mingw-w64-i686-posix
  g++-mingw-w64-x86-64-posix
  wine
  wine64
  # dpkg-dev unpacks the source packages of the kits built below.
  dpkg-dev
  # iconv and localedef (ja_JP.UTF-8 for wine's code page 932).
  libc-bin
  locales
)

if $windows; then
  packages+=("${windows_packages[@]}")
fi

# wine64 recommends wine32; "wine32-" keeps it out.
keep_out=()
if $windows; then
  keep_out=(wine32-)
fi

source "$(dirname "$0")/install-missing.sh"
install_missing "${packages[@]}" "${keep_out[@]}"

if ! $kits; then
  exit 0
fi

# The plug-in's packing preprocessor, one kit on both systems (with --windows
# cross-built for the Windows plug-in too).
bash "$(dirname "$0")/setup-mojoshader.sh" ${1:+"$1"}

if ! $windows; then
  exit 0
fi

# The rest is for the Windows builds only.

# wine gives a program code page 932 only when the system has the locale.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  echo "setup: generating the ja_JP.UTF-8 locale"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi

# Kits that Debian builds for Linux only, cross-built for Windows.
bash "$(dirname "$0")/setup-unittestpp.sh"
