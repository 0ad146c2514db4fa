#!/usr/bin/env bash
# Runs the README's release example as it is written, from the source tree,
# against the programs of this build: a maintainer who copies it gets what
# the test got. As root, `sudo` is the command itself.
set -uo pipefail
src="$1" bin="$2"
block="$(awk '/^<!-- release example -->$/ {found=1; next}
              found && /^```bash$/ {inside=1; next}
              inside && /^```$/ {exit}
              inside {print}' "$src/README.md")"
if [ -z "$block" ]; then
  echo "FAIL: no release example in README.md"
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "the example installs as root: skipped"
  exit 0
fi
home="$(mktemp -d)"
out="$(mktemp)"
before="$(mktemp)"
ls -d /tmp/tmp.* 2>/dev/null | sort > "$before"
# What the example made in /tmp goes afterwards: the new folders holding its
# release or its machine root.
cleanup() {
  comm -13 "$before" <(ls -d /tmp/tmp.* 2>/dev/null | sort) | while read -r d; do
    if [ -e "$d/manifest.tsv" ] || [ -e "$d/opt/Meridan Works" ]; then rm -rf "$d"; fi
  done
  rm -rf "$home" "$out" "$before"
}
trap cleanup EXIT
cd "$src" || exit 1
# The block as written, but for where the programs were built; the shortcut
# the installation makes for root lands in a scratch home.
script="sudo() { \"\$@\"; }
$(printf '%s\n' "$block" | sed "s|^bin=build/bin$|bin='$bin'|")"
if ! env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 bash -euo pipefail -c "$script" \
    >"$out" 2>&1; then
  echo "FAIL: the release example stopped:"
  cat "$out"
  exit 1
fi
if [ "$(tail -n 1 "$out")" != "Willkommen" ]; then
  echo "FAIL: the installed file is not there:"
  cat "$out"
  exit 1
fi
echo "release example: ran as written"
