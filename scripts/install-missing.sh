# Sourced by scripts/setup.sh and by the scripts that need Debian packages
# beyond it: `install_missing PACKAGE...` installs those not installed yet
# ("NAME-" keeps NAME out of what apt pulls in) and fails, saying which
# packages apt could not install, when it cannot.
#
# The set-up steps of one run may overlap (CI fuzzes while it sets up the
# Windows build), and a package that one step is installing is not
# installed yet to another. So the steps take turns on one lock, and each
# looks again for what is missing once it holds it: a step never finds
# another's packages half-installed, nor apt's own lock taken. apt waits for
# a lock that something else on the machine holds instead of failing.
install_missing_lock=/tmp/hxt4-install-missing.lock
source "$(dirname "${BASH_SOURCE[0]}")/apt-update.sh"

# Sets `missing` to the packages of the arguments not installed.
find_missing_packages() {
  missing=()
  local -A installed=()
  local p
  # One query for all: names it does not know are missing too.
  for p in $(dpkg-query -W -f='${db:Status-Abbrev}${Package}\n' "$@" 2>/dev/null | sed -n 's/^ii *//p'); do
    installed[$p]=1
  done
  for p in "$@"; do
    [ -n "${installed[$p]:-}" ] || missing+=("$p")
  done
}

install_missing() {
  local wanted=() keep_out=() p
  for p in "$@"; do
    case $p in
    *-) keep_out+=("$p") ;;
    *) wanted+=("$p") ;;
    esac
  done
  local missing
  find_missing_packages "${wanted[@]}"
  [ ${#missing[@]} -eq 0 ] && return 0

  local step=${0##*/} sudo="" status=0
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # Whoever makes the lock file lets every user of the machine take it.
  [ -e "$install_missing_lock" ] || (umask 0 && : >>"$install_missing_lock") 2>/dev/null || true
  local lock
  exec {lock}<"$install_missing_lock" || {
    echo "$step: cannot open $install_missing_lock to install ${missing[*]}" >&2
    return 1
  }
  flock "$lock"
  find_missing_packages "${wanted[@]}"
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$step: installing ${missing[*]}"
    local apt=($sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
    apt_update "$step" "installing ${missing[*]}" "${apt[@]}" || status=$?
    if [ "$status" -eq 0 ]; then
      "${apt[@]}" install -y "${missing[@]}" "${keep_out[@]}" || status=$?
      [ "$status" -eq 0 ] || echo "$step: apt-get install ${missing[*]} failed (exit code $status)" >&2
    fi
  fi
  exec {lock}<&-
  return "$status"
}
