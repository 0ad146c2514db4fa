#!/usr/bin/env bash
# The unattended install against plain bzip2 decoding, side by side in one
# run, on a payload shaped like the product's (58 entries, about 23 MB; see
# bench/payload/generate.py) carried by a copy of the built installer.
# Reports the median wall-clock and CPU times of several runs of
#   bzip2 -dc ARCHIVE > FILE     (FILE in WORK_DIR, on the file system the
#                                 install writes to)
#   mwtool install INSTALLER     (start-up decisions, verify, extract with the
#                                 journal, CRC-32 read-back, later steps, log)
# for every worker count of the check (MW_VERIFY_THREADS), their ratio, and
# the peak resident memory of each (from /usr/bin/time -v).
# Each install goes into a fresh machine root (MW_ROOT) below WORK_DIR
# (default: a new folder in the build folder, removed at the end; the
# installer takes no machine root that another user could change, so not
# below /tmp).
#
# Needs root (the installer refuses to run without it).
# usage: bench/install/run.sh [BUILD_DIR] [WORK_DIR]
# REPEAT (default 3) sets how many runs of each command the median is taken from;
# SCALES (default "1") which payload sizes are measured (generate.py --scale);
# WORKERS (default "1 2") the worker counts.
# BASELINE=OTHER_BUILD_DIR also measures that build's mwtool install on the
# same payload, alternating with this build's, and prints its figures and
# this build's time over it (x base): the cost of a change, side by side.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
mwtool="$build/bin/mwtool" installer="$build/bin/InstallArbolux7.13c" program="$build/bin/Arbolux"
for f in "$mwtool" "$installer" "$program"; do
    [ -x "$f" ] || { echo "no $f: build the mwtool and installer targets first" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "mwtool install needs root" >&2; exit 1; }
command -v bzip2 >/dev/null || { echo "bzip2 is missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (package time)" >&2; exit 1; }
if [ -n "${2:-}" ]; then work="$2"; mkdir -p "$work"; keep=1; else work=$(mktemp -d "$build/mw-install-bench.XXXXXX"); keep=0; fi
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT
base_mwtool=
if [ -n "${BASELINE:-}" ]; then
    base_mwtool="$(cd "$BASELINE" && pwd)/bin/mwtool"
    [ -x "$base_mwtool" ] && [ -x "$BASELINE/bin/InstallArbolux7.13c" ] ||
        { echo "no mwtool or installer in $BASELINE/bin" >&2; exit 1; }
fi
# No TMPDIR, as in a user's shell: the installation makes the machine
# root's own temporary folder.
unset TMPDIR
export MW_ROOT="$work/root" HOME="$work/home"
unset SUDO_UID PKEXEC_UID XDG_DATA_HOME

# An older build may not make the machine root's temporary folder itself:
# with a baseline, it is there (as on a machine) for both.
fresh() {
    rm -rf "$MW_ROOT" "$HOME"
    mkdir -p "$MW_ROOT" "$HOME"
    if [ -n "$base_mwtool" ]; then mkdir -m 1777 "$MW_ROOT/tmp"; fi
}
# The baseline writes what it decodes where the install writes its files:
# decoding into /dev/null would skip the cost of the written pages (and of
# their writeback, which the kernel does on the same cores) that the install
# pays for every byte, and the larger the payload the less fair that is.
decoded="$work/decoded"
no_decoded() { rm -f "$decoded"; }
# shellcheck source=../lib/measure.sh
. "$here/../lib/measure.sh"
# shellcheck source=../lib/installer.sh
. "$here/../lib/installer.sh"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
results=()
for scale in ${SCALES:-1}; do
    archive="$work/payload$scale.bz2"
    make_bench_installer "$build" "$work" "$scale"
    if [ -n "$base_mwtool" ]; then
        cp "$BASELINE/bin/InstallArbolux7.13c" "$work/base-installer"
        "$base_mwtool" res set "$work/base-installer" 260 134 "$archive"
    fi
    entries=$("$mwtool" payload list "$archive" | grep -c $'^[0-9]' || true)
    total=$("$mwtool" payload list "$archive" | awk -F'\t' '$1=="total" {print $2}')
    cat "$archive" "$work/installer" >/dev/null  # both start from the page cache
    for w in ${WORKERS:-1 2}; do
        load=$(cut -d' ' -f1 /proc/loadavg)
        # Alternate the two so that a change in the machine's load hits both.
        read -r bw bc br < <(measure no_decoded bash -c 'exec bzip2 -dc "$0" >"$1"' "$archive" "$decoded")
        read -r iw ic ir < <(measure fresh env MW_VERIFY_THREADS="$w" "$mwtool" install "$work/installer")
        aw=0 ac=0 ar=0
        if [ -n "$base_mwtool" ]; then
            read -r aw ac ar < <(measure fresh env MW_VERIFY_THREADS="$w" "$base_mwtool" install "$work/base-installer")
        fi
        read -r bw2 bc2 br2 < <(measure no_decoded bash -c 'exec bzip2 -dc "$0" >"$1"' "$archive" "$decoded")
        bw=$(awk -v a="$bw" -v b="$bw2" 'BEGIN{print (a<b)?a:b}')
        bc=$(awk -v a="$bc" -v b="$bc2" 'BEGIN{print (a<b)?a:b}')
        [ "$br2" -gt "$br" ] && br=$br2
        results+=("$scale $entries $(stat -c %s "$archive") $total $w $load $bw $bc $br $iw $ic $ir $aw $ac $ar")
    done
    rm -f "$archive" "$decoded"
    fresh
done

echo
echo "load average (1, 5, 15 min): before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
printf '%-5s %7s %11s %12s %7s %5s | %8s %8s %9s | %8s %8s %9s | %6s %6s\n' \
    scale entries compressed decompressed workers load "bz2 wall" "bz2 cpu" "bz2 RSS" "ins wall" "ins cpu" "ins RSS" "wall x" "cpu x"
for row in "${results[@]}"; do
    read -r scale n z t w load bw bc br iw ic ir aw ac ar <<<"$row"
    awk -v s="$scale" -v n="$n" -v z="$z" -v t="$t" -v w="$w" -v ld="$load" -v bw="$bw" -v bc="$bc" -v br="$br" \
        -v iw="$iw" -v ic="$ic" -v ir="$ir" -v aw="$aw" -v ac="$ac" -v ar="$ar" 'BEGIN {
        line = sprintf("%-5s %7d %11d %12d %7s %5s | %7.2fs %7.2fs %6.1f MB | %7.2fs %7.2fs %6.1f MB | %6.2f %6.2f",
            s "x", n, z, t, w, ld, bw, bc, br / 1024, iw, ic, ir / 1024, iw / bw, ic / bc)
        if (aw > 0)
            line = line sprintf(" | base %5.2fs %5.2fs %5.1f MB  x base %5.2f", aw, ac, ar / 1024, iw / aw)
        print line }'
done
echo "load: the 1-minute load average when the row's runs began"
echo "goals: the install at most 1.3 times bzip2 -dc; peak memory under 24 MB"
