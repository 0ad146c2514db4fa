#!/usr/bin/env bash
# Installs the Debian packages a task needs, and only those:
#
#   tools/install-deps.sh [run] [test] [bench] [fuzz]
#
#   run    build the installer and run it (tools/run.sh)
#   test   build and run the whole test suite (tools/test.sh); includes run
#   bench  the benchmarks under bench/; includes run
#   fuzz   the libFuzzer targets (MW_FUZZ), which need clang and its runtime
#
# With no task it installs what `test` needs.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# The compiler, one linker (mold; CMake falls back on the default one) and
# help2man, which makes the man pages from the tools' --help.
build=(build-essential cmake ninja-build pkg-config ccache mold help2man)
libraries=(
  libboost-iostreams-dev libboost-program-options-dev libboost-dev libbz2-dev libsqlite3-dev
  libacl1-dev libcap-dev libicu-dev libfltk1.3-dev libxcursor-dev libxinerama-dev libxft-dev
  libxfixes-dev libxrender-dev libfontconfig1-dev libpng-dev nlohmann-json3-dev
)
# What the installer and the product use when they run: fonts for every
# language, the launcher and MIME caches the installation rebuilds, pkexec
# for the elevation offer, and an X server for a machine without a display.
runtime=(
  fonts-dejavu-core fonts-ipafont-gothic desktop-file-utils shared-mime-info policykit-1
  xvfb xauth
)
# The test framework and the tools the tests drive or read the machine with:
# keys for real windows, ACLs and extended attributes of the snapshots,
# private mount namespaces and locks, a locale to build, the bzip2 program,
# the schema checker for the tools' JSON, the fleet role's engine and the
# manual page reader.
tests=(
  libgtest-dev libgmock-dev googletest xdotool acl attr util-linux locales bzip2
  python3-jsonschema ansible-core man-db
)
bench=(libbenchmark-dev time bzip2 lbzip2 python3)
fuzz=(clang libclang-rt-dev)

tasks=("$@")
[ ${#tasks[@]} -gt 0 ] || tasks=(test)
pkgs=()
for task in "${tasks[@]}"; do
  case "$task" in
    run) pkgs+=("${build[@]}" "${libraries[@]}" "${runtime[@]}") ;;
    test) pkgs+=("${build[@]}" "${libraries[@]}" "${runtime[@]}" "${tests[@]}") ;;
    bench) pkgs+=("${build[@]}" "${libraries[@]}" "${runtime[@]}" "${bench[@]}") ;;
    fuzz) pkgs+=("${fuzz[@]}") ;;
    *) echo "usage: tools/install-deps.sh [run] [test] [bench] [fuzz]" >&2; exit 2 ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${pkgs[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
