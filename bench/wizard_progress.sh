#!/usr/bin/env bash
# How often the wizard's progress page is drawn while it installs, and what
# the drawing costs the installation, side by side in one run.
#   bench/wizard_progress.sh [build-folder] [runs] [scale]
# The installer carries a payload shaped like the product's, SCALE times
# its size (default 20: 466 MB decompressed; see bench/payload/generate.py).
# Each run installs into a fresh scratch MW_ROOT, alternately
#   - through the real wizard under Xvfb, its pages passed with Return
#     (xdotool); the time of every drawing is noted by a preloaded XFlush
#     (bench/lib/count_flush.c), and the installation is timed from the
#     Install key to its log being there;
#   - headless (MW_HEADLESS=1, the same keys as MW_UI_SCRIPT): nothing is
#     drawn; timed from its start to its log being there (the start-up and
#     the pages take a few milliseconds of that).
# Reports the median of each, their ratio, the same for their CPU time (the
# wizard's with the X server's over the same span: wall-clock times swing
# with the host more than drawing costs), and the drawings per second and
# the longest time without one during the wizard's file phase (from the
# first product file's last write to the last one's).
# Needs root (the installer refuses to run without it), xdotool and a C
# compiler.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${2:-3}
scale=${3:-20}
for f in "$build/bin/InstallArbolux7.13c" "$build/bin/mwtool" "$build/bin/Arbolux"; do
    [ -x "$f" ] || { echo "no $f: build the installer, mwtool and Arbolux targets first" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "the installer needs root" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is missing (tools/install-deps.sh test)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (package time)" >&2; exit 1; }

# shellcheck source=../tools/lib/xvfb.sh
. "$here/../tools/lib/xvfb.sh"
# shellcheck source=lib/installer.sh
. "$here/lib/installer.sh"
# The installer takes no machine root that another user could change, so
# the work folder is not below /tmp.
work=$(mktemp -d "$build/mw-progress-bench.XXXXXX")
cleanup() { stop_xvfb; rm -rf "$work"; }
trap cleanup EXIT
unset TMPDIR SUDO_UID PKEXEC_UID XDG_DATA_HOME
start_xvfb 200 220 1024x768x24 || { echo "no X server could be started" >&2; exit 1; }
cc -O2 -shared -fPIC -o "$work/count_flush.so" "$here/lib/count_flush.c" -ldl
make_bench_installer "$build" "$work" "$scale"
installer="$work/installer"
cat "$work/payload$scale.bz2" "$installer" >/dev/null

now_us() { echo $(($(date +%s%N) / 1000)); }
median() { sort -g | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'; }
records() { grep -c '^end$' "$1" 2>/dev/null || true; }
# The install log is the installation's last change. An installer that
# ended without one ends the bench.
wait_for_log() {
    until [ -n "$(find "$1" -name Uninstall.ulog 2>/dev/null)" ]; do
        kill -0 "$2" 2>/dev/null || { echo "the installer ended without installing" >&2; exit 1; }
        sleep 0.02
    done
    now_us
}
fresh() { rm -rf "$work/root"; mkdir -p "$work/root/home"; }
keys="key:Return;key:Return;key:Return;"

# CPU time in milliseconds of a running process, with its children waited
# for (the registration run).
ticks=$(getconf CLK_TCK)
cpu_ms() { awk -v t="$ticks" '{ print int(($14 + $15 + $16 + $17) * 1000 / t) }' "/proc/$1/stat"; }

wizard=() headless=() rates=() gaps=() wizard_cpu=() headless_cpu=()
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for i in $(seq "$runs"); do
    # Headless.
    fresh
    start=$(now_us)
    env -i PATH=/usr/bin:/bin HOME="$work/root/home" MW_ROOT="$work/root" LANG=en_US.UTF-8 \
        MW_NO_ELEVATION=1 MW_HEADLESS=1 MW_UI_SCRIPT="$keys" \
        /usr/bin/time -f '%U %S' -o "$work/cpu" "$installer" >/dev/null 2>&1 &
    pid=$!
    end=$(wait_for_log "$work/root" "$pid")
    wait "$pid" || true
    headless_cpu+=("$(awk '{ print int(($1 + $2) * 1000) }' "$work/cpu")")
    headless+=("$(((end - start) / 1000))")

    # The real wizard.
    fresh
    dump="$work/dump-$i.txt" flushes="$work/flushes-$i.txt"
    rm -f "$dump" "$flushes"
    env -i PATH=/usr/bin:/bin HOME="$work/root/home" MW_ROOT="$work/root" LANG=en_US.UTF-8 \
        DISPLAY="$DISPLAY" MW_NO_ELEVATION=1 MW_UI_DUMP="$dump" MW_BENCH_FLUSH_LOG="$flushes" \
        LD_PRELOAD="$work/count_flush.so" "$installer" >/dev/null 2>&1 &
    pid=$!
    until grep -q $'^window\tWizard' "$dump" 2>/dev/null; do
        kill -0 "$pid" 2>/dev/null || { echo "the installer ended before its wizard" >&2; exit 1; }
        sleep 0.005
    done
    window=$(xdotool search --sync --onlyvisible --pid "$pid" | head -n 1)
    # Return passes the pages up to the summary (how many depends on the
    # method chosen); the summary's showing is the dump's last record then.
    for _ in $(seq 10); do
        last=$(awk '/^window\t/ { r = "" } { r = r $0 "\n" } END { printf "%s", r }' "$dump")
        grep -q "Click on 'Install'" <<<"$last" && break
        before=$(records "$dump")
        xdotool windowfocus --sync "$window" key Return
        for _ in $(seq 100); do
            [ "$(records "$dump")" -gt "$before" ] && break
            sleep 0.01
        done
    done
    cpu_before=$(($(cpu_ms "$pid") + $(cpu_ms "$xvfb_pid")))
    xdotool windowfocus --sync "$window" key Return
    install_at=$(now_us)
    end=$(wait_for_log "$work/root" "$pid")
    wizard_cpu+=("$(($(cpu_ms "$pid") + $(cpu_ms "$xvfb_pid") - cpu_before))")
    wizard+=("$(((end - install_at) / 1000))")
    # The file phase, from the first product file written (the first
    # language module) to the last (the program); its mtimes mark both.
    first=$(stat -c '%.6Y' "$(find "$work/root" -name Arbolux.de.dll | head -n 1)" | tr -d .)
    last=$(stat -c '%.6Y' "$(find "$work/root" -name Arbolux.exe | head -n 1)" | tr -d .)
    read -r rate gap < <(awk -v from="$first" -v to="$last" '
        BEGIN { last = from }
        $1 >= from && $1 <= to { if ($1 - last > gap) gap = $1 - last; last = $1; n++ }
        END {
            if (to - last > gap) gap = to - last
            printf "%.1f %d\n", (to > from ? n / ((to - from) / 1e6) : 0), gap / 1000
        }' "$flushes")
    rates+=("$rate") gaps+=("$gap")
    # Finish, as a user would; a wizard that does not go is ended.
    sleep 0.5
    xdotool windowfocus --sync "$window" key Return 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
done

w=$(printf '%s\n' "${wizard[@]}" | median)
h=$(printf '%s\n' "${headless[@]}" | median)
echo "runs: $runs   scale: $scale ($(stat -c %s "$work/payload$scale.bz2") bytes compressed)   cores: $(nproc)"
echo "load average (1, 5, 15 min): before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
echo "installation through the wizard (ms): median $w   all: ${wizard[*]}"
echo "installation headless (ms):           median $h   all: ${headless[*]}"
awk -v w="$w" -v h="$h" 'BEGIN { printf "drawing costs: x %.3f (wizard over headless)\n", w / h }'
wc=$(printf '%s\n' "${wizard_cpu[@]}" | median)
hc=$(printf '%s\n' "${headless_cpu[@]}" | median)
echo "CPU, wizard with the X server (ms):   median $wc   all: ${wizard_cpu[*]}"
echo "CPU, headless (ms):                   median $hc   all: ${headless_cpu[*]}"
awk -v w="$wc" -v h="$hc" 'BEGIN { printf "drawing costs in CPU time: x %.3f\n", w / h }'
echo "drawings per second, file phase:     median $(printf '%s\n' "${rates[@]}" | median)   all: ${rates[*]}"
echo "longest without a drawing (ms):      median $(printf '%s\n' "${gaps[@]}" | median)   all: ${gaps[*]}"
echo "goals: at least 5 drawings a second; the installation at most 1.03 x"
