# Shared by the benchmark scripts: set-up, the tools they time with, and the
# release build. Sourced after `root` is set.

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update >/dev/null &&
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}" >/dev/null
}

# Installs what the benchmarks need and builds the release preset.
prepare_release_build() {
  bash "$root/scripts/setup.sh"
  install_missing cpp
  install_missing hyperfine || echo "bench: hyperfine not available; timing with a plain loop"
  cd "$root"
  export CCACHE_BASEDIR=$root
  cmake --preset release >/dev/null
  cmake --build --preset release -j 3 >/dev/null
}
