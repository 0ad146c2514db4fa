#!/usr/bin/env bash
# Installs what is needed, builds, and runs the installer with the built-in
# demo product. Machine-wide folders and the registry store go below a
# scratch MW_ROOT unless MW_ROOT is already set (a relative one is taken
# against the current folder).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=tools/lib/machine_root.sh
. "$here/lib/machine_root.sh"
caller="$PWD"
cd "$here/.."
bash tools/install-deps.sh run
# Only the installer and its tools: the test suite and the benchmarks are
# configured by their own scripts.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMW_TESTS=OFF -DMW_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target InstallArbolux7.13c
MW_ROOT="$(cd "$caller" && mw_machine_root)"
export MW_ROOT
echo "MW_ROOT=$MW_ROOT"
if [ -z "${DISPLAY:-}" ]; then
  echo "No display: starting the installer under xvfb-run." >&2
  exec xvfb-run -a build/bin/InstallArbolux7.13c
fi
exec build/bin/InstallArbolux7.13c
