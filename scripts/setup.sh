#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and CI need, the
# Japanese locale that the Windows tests run wine in, and UnitTest++ built
# for Windows from Debian's source package (in build/deps/).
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
  # The Windows builds: mingw-w64 with POSIX threads, and wine for the x86-64
  # tests. Never wine32: it breaks the wine launcher for 64-bit programs too.
  g++-mingw-w64-i686-posix
  g++-mingw-w64-x86-64-posix
  wine
  wine64
  # shadeplug: the LZMA SDK's C sources, MojoShader's preprocessor,
  # UnitTest++ for its self-checks (dpkg-dev unpacks its source package for
  # the Windows build), OpenSSL's MD5.
  pkg-config
  lzma-dev
  libmojoshader-dev
  libunittest++-dev
  dpkg-dev
  libssl-dev
  # edbridge's tests embed the real Mono runtime and compile C# with mcs.
  libmono-2.0-dev
  mono-mcs
  # iconv and localedef (ja_JP.UTF-8 for wine's code page 932).
  libc-bin
  locales
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update
  # wine64 recommends wine32; "wine32-" keeps it out.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}" wine32-
fi

# wine gives a program code page 932 only when the system has the locale.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  echo "setup: generating the ja_JP.UTF-8 locale"
  $sudo localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi

bash "$(dirname "$0")/setup-unittestpp.sh"
bash "$(dirname "$0")/setup-mojoshader.sh"
