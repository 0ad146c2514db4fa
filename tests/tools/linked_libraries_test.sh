#!/usr/bin/env bash
# Each shipped program and library records only the shared libraries it
# calls into: `ldd -u -r` names none it does not use. The dynamic loader
# itself is always loaded and serves __tls_get_addr, so it does not count.
set -uo pipefail
bin="$1"
bad=0
for f in InstallArbolux7.13c mwtool Arbolux Uninstall DSETUP.dll; do
  if [ ! -e "$bin/$f" ]; then
    echo "FAIL $f: not built in $bin"
    bad=1
    continue
  fi
  unused="$(ldd -u -r "$bin/$f" 2>/dev/null | tail -n +2 | sed 's/^[[:space:]]*//' |
            grep -v '^/lib64/ld-linux' || true)"
  if [ -n "$unused" ]; then
    echo "FAIL $f links what it does not use: $unused"
    bad=1
  fi
done
[ $bad -eq 0 ] && echo "linked libraries: every program uses what it links"
exit $bad
