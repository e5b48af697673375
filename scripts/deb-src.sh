# Sourced by the scripts that fetch Debian source files for the Windows kits:
# `use_deb_src DIR SUITE` writes a deb-src entry for SUITE on the mirror the
# machine already uses for its binary packages, and sets `mirror` and
# `apt_options`, with which apt reads that entry and keeps its lists and
# cache in DIR: the system's sources, lists and caches stay as they are.
use_deb_src() {
  local apt_dir=$1 suite=$2
  mirror=$(grep -hoE '^(deb[[:space:]]+(\[[^]]*\][[:space:]]+)?|URIs:[[:space:]]*)[a-z]+://[^[:space:]]*/debian/?([[:space:]]|$)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -oE '[a-z]+://[^[:space:]]*/debian' | head -n 1 || true)
  mirror=${mirror:-http://deb.debian.org/debian}
  mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  cat >"$apt_dir/sources/debian-src.sources" <<SOURCES
Types: deb-src
URIs: $mirror
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt_options=(
    -o "Dir::Etc::SourceList=/dev/null"
    -o "Dir::Etc::SourceParts=$apt_dir/sources"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "Dir::Cache::archives=$apt_dir/cache/archives"
    # The files are this tree's: no unprivileged download user is needed.
    -o "APT::Sandbox::User=$(id -un)"
  )
}
