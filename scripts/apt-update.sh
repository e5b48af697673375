# Sourced by the set-up scripts: `apt_update STEP WHAT APT-GET...` reads the
# package lists with the apt-get command given (its options, sudo and the
# like included) before WHAT can be fetched, and fails when it cannot.
# `apt-get update` alone ends with 0 when it downloads nothing, so a step
# without the network would go on to a false reason ("not in the index");
# here every failed download fails, and the message says whether the
# network could not be reached, with apt's own reasons beneath.
apt_update() {
  local step=$1 what=$2 output status=0
  shift 2
  output=$("$@" -q update --error-on=any 2>&1) || status=$?
  [ "$status" -eq 0 ] && return 0
  local reasons
  reasons=$(grep -E '^E:' <<<"$output" | sed 's/^/  /' || true)
  if grep -qiE 'Temporary failure resolving|Could not resolve|Could not connect|Connection refused|Network is unreachable|No route to host|Connection timed out|Unable to connect' <<<"$output"; then
    echo "$step: cannot reach the network: apt-get update could not download the package lists for $what" >&2
  else
    echo "$step: apt-get update failed (exit code $status) before $what" >&2
  fi
  [ -n "$reasons" ] && echo "$reasons" >&2
  return "$status"
}
