#!/usr/bin/env bash
# The tests install, extract and uninstall into scratch machine roots and
# homes only. This pair of tests, run first and last around the whole suite
# (a ctest fixture), notes every item in the places of the real machine and
# of the tests' user that an installation writes to, and then proves that
# none of them was made, changed or removed in between.
#
#   machine_untouched.sh record STATE_FILE
#   machine_untouched.sh compare STATE_FILE
set -euo pipefail
mode="$1" state="$2"
home="${HOME:-/root}"
places=(
  "/opt/Meridan Works"
  "/var/opt/Meridan Works"
  "/usr/local/lib/Meridan Works"
  "/var/lib/mw"
  "/run/mw"
  "/usr/local/share/applications"
  "/usr/local/share/mime"
  "/usr/local/share/desktop-directories"
  "/etc/xdg/menus/applications-merged"
  "$home/.local/share/Meridan Works"
  "$home/.local/share/applications"
  "${XDG_DATA_HOME:-$home/.local/share}/Meridan Works"
  "$home/Desktop"
  "$home/Documents"
)
snapshot() {
  local place
  for place in "${places[@]}"; do
    [ -e "$place" ] || [ -L "$place" ] || continue
    find "$place" -printf '%p\t%y\t%m\t%U\t%s\t%T@\n' 2>/dev/null || true
  done | LC_ALL=C sort
}
case "$mode" in
  record) snapshot > "$state" ;;
  compare)
    [ -f "$state" ] || { echo "no state recorded in $state"; exit 1; }
    if ! diff -u "$state" <(snapshot) > "$state.diff"; then
      echo "the tests changed the real machine or the tests' user's home:"
      cat "$state.diff"
      exit 1
    fi
    echo "nothing outside the scratch roots changed (${#places[@]} places)"
    ;;
  *) echo "usage: $0 record|compare STATE_FILE" >&2; exit 2 ;;
esac
