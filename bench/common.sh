# Shared by the benchmark scripts: set-up, the release build and the tools
# some of them time with. Sourced after `root` is set.

source "$root/scripts/install-missing.sh"

# prepare_release_build TARGET...: the set-up, then those targets of the
# release preset (and what they need), with JOBS jobs (every core by default,
# as with `make`). The preset is configured once; an unchanged tree builds
# nothing.
prepare_release_build() {
  bash "$root/scripts/setup.sh"
  cd "$root"
  export CCACHE_BASEDIR=$root
  [ -f build/release/build.ninja ] || cmake --preset release >/dev/null
  local log=$root/build/release/bench-build.log
  if ! cmake --build --preset release -j "${JOBS:-$(nproc)}" --target "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "bench: building $* (release preset) failed" >&2
    return 1
  fi
}

# The system C preprocessor that the preprocessor benchmarks compare with,
# and hyperfine when Debian has it.
install_timing_tools() {
  install_missing cpp
  install_missing hyperfine || echo "bench: hyperfine not available; timing with a plain loop"
}
