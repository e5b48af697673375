# Shared by the benchmark scripts: set-up, the tools they time with, and the
# release build. Sourced after `root` is set.

source "$root/scripts/install-missing.sh"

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
