#!/usr/bin/env bash
# The machine root tools/run.sh gives the installer: a relative MW_ROOT made
# absolute against the caller's folder (it was passed through, and a program
# took it for "/"), an absolute one kept, none at all a fresh scratch root.
set -uo pipefail
lib="$(cd "$(dirname "$0")/../../tools/lib" && pwd)/machine_root.sh"
# shellcheck source=tools/lib/machine_root.sh
. "$lib"
bad=0
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: expected '$2', got '$3'"
    bad=1
  fi
}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
check relative "$work/stage" "$(MW_ROOT=stage mw_machine_root)"
check "relative with dot" "$work/./a/b" "$(MW_ROOT=./a/b mw_machine_root)"
check absolute "/srv/stage" "$(MW_ROOT=/srv/stage mw_machine_root)"
check "the real root on purpose" "/" "$(MW_ROOT=/ mw_machine_root)"
if [ "$(id -u)" -eq 0 ]; then
  for value in unset empty; do
    if [ $value = unset ]; then fresh="$(unset MW_ROOT; mw_machine_root)"; else fresh="$(MW_ROOT= mw_machine_root)"; fi
    case "$fresh" in /tmp/mw-root.*) ;; *) echo "FAIL $value: not a scratch root: '$fresh'"; bad=1 ;; esac
    check "$value: a folder of root's, 0755" "directory 755 0" "$(stat -c '%F %a %u' "$fresh")"
    check "$value: empty" "" "$(ls -A "$fresh")"
    rm -rf "$fresh"
  done
fi
[ $bad -eq 0 ] && echo "machine root: all cases pass"
exit $bad
