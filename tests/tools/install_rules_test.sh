#!/usr/bin/env bash
# `cmake --install` of this build into a scratch prefix: the tools, the
# manual pages made from their --help, the Ansible role and the schemas land
# in their FHS places, and the pages name every command.
#
#   install_rules_test.sh BUILD_DIR
set -uo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cmake --install "$build" --prefix "$prefix/usr/local" > "$prefix/log" 2>&1 ||
  { cat "$prefix/log"; fail "cmake --install"; }
for f in bin/mwtool bin/InstallArbolux7.13c share/man/man1/mwtool.1 share/man/man1/Uninstall.1 \
  share/ansible/roles/arbolux/tasks/main.yml share/ansible/roles/arbolux/defaults/main.yml \
  share/arbolux-installer/schemas/mwtool-install.schema.json \
  share/arbolux-installer/schemas/mwtool-status.schema.json \
  share/arbolux-installer/schemas/uninstall.schema.json; do
  [ -f "$prefix/usr/local/$f" ] || fail "$f is not installed"
done
[ -x "$prefix/usr/local/bin/mwtool" ] || fail "mwtool is not executable"
"$prefix/usr/local/bin/mwtool" --version | grep -qx 'mwtool [0-9.]*' || fail "installed mwtool --version"
page() { MANWIDTH=100 man -l "$1" 2>/dev/null; }
mwtool_page="$(page "$prefix/usr/local/share/man/man1/mwtool.1")"
for says in "mwtool - maintenance tool" "mwtool install" "mwtool status" "mwtool reg query" \
  "mwtool payload verify" "mwtool res set" "mwtool log read" "--json" "Exit status:"; do
  grep -qF -- "$says" <<< "$mwtool_page" || fail "mwtool(1) does not say '$says'"
done
uninstall_page="$(page "$prefix/usr/local/share/man/man1/Uninstall.1")"
for says in "Uninstall - uninstaller" "--quiet" "--json" "--remove-data" "Exit status:"; do
  grep -qF -- "$says" <<< "$uninstall_page" || fail "Uninstall(1) does not say '$says'"
done
echo "install rules: tools, manual pages, role and schemas in place"
