#!/usr/bin/env bash
# The Ansible role of deploy/ansible against this machine (connection local)
# into a scratch machine root: an installation of an older build, the same
# run again (no change), an update with this build, the same again, an
# uninstallation and the same again; and a failure reported with its
# message. Run from a plain shell (env -i), as root.
#
#   ansible_role_test.sh SOURCE_DIR BIN_DIR
set -uo pipefail
src="$1" bin="$2"
if [ "$(id -u)" -ne 0 ]; then
  echo "installing needs root: skipped"
  exit 77
fi
if ! command -v ansible-playbook >/dev/null; then
  echo "ansible-playbook is missing (tools/install-deps.sh test installs ansible-core): skipped"
  exit 77
fi
work="$(mktemp -d)"
root="$(mktemp -d /tmp/mw-root.XXXXXX)" && chmod 0755 "$root"
trap 'rm -rf "$work" "$root"' EXIT
home="$work/home" && mkdir -p "$home"
mwtool="$bin/mwtool"
fail() { echo "FAIL: $*"; exit 1; }

# The older build: the same payload with the program saying 7.12.1.0.
rel="$work/old" && mkdir -p "$rel"
"$mwtool" res get "$bin/InstallArbolux7.13c" 260 134 -o "$rel/payload.bz2" || fail "res get"
sed 's/^FileVersion = .*/FileVersion = 7.12.1.0/; s/^ProductVersion = .*/ProductVersion = 7.12.1.0/' \
  "$src/product/res/arbolux.ver" > "$rel/arbolux.ver"
grep -qx 'FileVersion = 7.12.1.0' "$rel/arbolux.ver" || fail "no FileVersion line in arbolux.ver"
"$mwtool" res build "$rel/arbolux.res" --version "$rel/arbolux.ver" || fail "res build"
"$mwtool" res get "$rel/arbolux.res" version 1 -o "$rel/version.bin" || fail "res get version"
# The data files of the extraction go to a scratch machine root and home.
mkdir -p "$rel/x/root" "$rel/x/home" &&
  env MW_ROOT="$rel/x/root" HOME="$rel/x/home" "$mwtool" payload extract "$rel/payload.bz2" \
  --install-folder "$rel/x/i" --temp-folder "$rel/x/t" --quiet > /dev/null || fail "payload extract"
program="$(find "$rel/x/i" -name Arbolux -type f)"
[ -n "$program" ] || fail "no program in the payload"
"$mwtool" res set "$program" version 1 "$rel/version.bin" || fail "res set version"
# The demo manifest with its files taken from the extraction.
mkdir -p "$rel/files"
cp -r "$src/product/demo/files/." "$rel/files/"
mkdir -p "$rel/files/Win32" "$rel/files/Uninstaller" "$rel/files/DirectX"
cp "$program" "$rel/files/Win32/Arbolux"
cp "$rel/x/i/Uninstall" "$rel/files/Uninstaller/Uninstall"
cp "$rel/x/t/DSETUP.dll" "$rel/files/DirectX/DSETUP.dll"
cp "$src/product/demo/manifest.tsv" "$rel/manifest.tsv"
"$mwtool" payload create "$rel/old.bz2" "$rel/manifest.tsv" || fail "payload create"
cp "$bin/InstallArbolux7.13c" "$work/InstallOld"
"$mwtool" res set "$work/InstallOld" payload 134 "$rel/old.bz2" || fail "res set payload"

playbook() {
  env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 ANSIBLE_NOCOLOR=1 \
    ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_LOCALHOST_WARNING=0 \
    ansible-playbook -i localhost, -c local "$src/deploy/ansible/site.yml" \
    -e "arbolux_mwtool=$mwtool" -e "arbolux_machine_root=$root" -e "arbolux_home=$home" "$@" \
    > "$work/out" 2>&1
}
recap() { grep -E '^localhost +:' "$work/out"; }
expect() {
  local what="$1" rc="$2" changed="$3"
  shift 3
  playbook "$@"
  local got=$?
  [ "$got" -eq "$rc" ] || { cat "$work/out"; fail "$what: exit status $got, not $rc"; }
  recap | grep -q "changed=$changed " || { cat "$work/out"; fail "$what: not changed=$changed"; }
  echo "ok: $what: $(recap | tr -s ' ')"
}
version() {
  env -i PATH=/usr/bin:/bin MW_ROOT="$root" "$mwtool" status --json |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["version"])'
}

old=(-e "arbolux_installer=$work/InstallOld" -e arbolux_desktop_shortcut=false -e arbolux_language=2)
new=(-e "arbolux_installer=$bin/InstallArbolux7.13c" -e arbolux_desktop_shortcut=false)
expect "install the older build" 0 1 "${old[@]}"
[ "$(version)" = 7.12.1.0 ] || fail "installed version $(version)"
[ ! -e "$home/Desktop/Arbolux 7.13c.desktop" ] || fail "a desktop shortcut against the choice"
# The user data file goes to the home the role was given, never to the
# home of the user Ansible runs the tasks as.
[ -f "$home/.local/share/Meridan Works/Arbolux/UserImages.bmp" ] ||
  fail "the user data file is not in the given home"
expect "the same run again" 0 0 "${old[@]}"
expect "update with this build" 0 1 "${new[@]}"
[ "$(version)" = 7.13.3.1 ] || fail "updated version $(version)"
expect "the update again" 0 0 "${new[@]}"
expect "uninstall" 0 1 -e arbolux_state=absent
[ "$(version)" = None ] || fail "still installed: $(version)"
[ ! -e "$root/opt/Meridan Works/Arbolux 7" ] || fail "the install folder stayed"
expect "uninstall again" 0 0 -e arbolux_state=absent

# A failure is reported with its message.
printf 'not an installer\n' > "$work/notes.txt"
playbook -e "arbolux_installer=$work/notes.txt"
[ $? -ne 0 ] || fail "a text file was taken as an installer"
grep -q "notes.txt: the installer carries no payload\|notes.txt: not an installer" "$work/out" ||
  { cat "$work/out"; fail "the failure's message is not reported"; }
echo "ok: a failure is reported with its message"
