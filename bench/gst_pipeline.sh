#!/usr/bin/env bash
# The GStreamer element in a pipeline at 1080p: frames per second against glcolorbalance
# and against no filter, the latency the element adds to one frame, and resident memory
# over a long run. Prints figures; asserts nothing.
#
#   none            videotestsrc ! glupload ! fakesink: the source and the upload alone
#   glcolorbalance  ... ! glupload ! glcolorbalance saturation=1.2 contrast=1.1 ! fakesink
#   tinctora        ... ! glupload ! tinctora look=film-print saturation=120 temperature=15
#                   vignette=-20 ! fakesink
#
# Frames per second: FRAMES frames over the time GStreamer reports from PLAYING to the end
# of stream, the fastest of ROUNDS interleaved rounds (the machine may be shared); the
# cost per frame is the difference from `none`. Latency: the mean time a buffer spends
# inside the element, from GStreamer's latency tracer. Memory: the resident size of a
# LONG-frame run of `tinctora`, sampled at a tenth, half and the end of it.
#
#   bash bench/gst_pipeline.sh [FRAMES] [ROUNDS] [LONG]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../tools/setup.sh"
tinctora_install plugin host gst
BUILD=${TINCTORA_BENCH_BUILD:-$TINCTORA_ROOT/build-bench}
FRAMES=${1:-120}
ROUNDS=${2:-2}
LONG=${3:-1800}

tinctora_build "$BUILD" --preset release -DTINCTORA_BUILD_GST=ON -- Tinctora gsttinctora >/dev/null
export GST_PLUGIN_PATH=$BUILD/gst
# Without a display, GStreamer's GL library draws through the first EGL device (Mesa's
# software device on a machine without a GPU).
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export GST_GL_PLATFORM=egl GST_GL_WINDOW=egl-device
fi
export GST_GL_API=opengl3

SOURCE="videotestsrc num-buffers=$FRAMES ! video/x-raw,format=RGBA,width=1920,height=1080,framerate=30/1"
declare -A FILTER=(
    [none]=""
    [glcolorbalance]="glcolorbalance saturation=1.2 contrast=1.1 !"
    [tinctora]="tinctora look=film-print saturation=120 temperature=15 vignette=-20 !"
)
CASES=(none glcolorbalance tinctora)

# seconds CASE: the run's time from PLAYING to the end of stream.
seconds() {
    # shellcheck disable=SC2086  # the pipeline is words
    gst-launch-1.0 $SOURCE ! glupload ! ${FILTER[$1]} fakesink 2>&1 |
        awk '/Execution ended after/ { split($4, t, ":"); print t[1] * 3600 + t[2] * 60 + t[3] }'
}

declare -A best
for round in $(seq "$ROUNDS"); do
    for c in "${CASES[@]}"; do
        s=$(seconds "$c")
        [ -n "$s" ] || { echo "the $c pipeline did not run" >&2; exit 1; }
        if [ -z "${best[$c]:-}" ] || awk -v a="$s" -v b="${best[$c]}" 'BEGIN{exit !(a < b)}'; then
            best[$c]=$s
        fi
    done
done

echo "== $FRAMES frames at 1920x1080, best of $ROUNDS rounds (GL: ${GST_GL_WINDOW:-default window})"
printf '%-16s %10s %8s %16s\n' case seconds fps "ms/frame added"
for c in "${CASES[@]}"; do
    awk -v c="$c" -v s="${best[$c]}" -v n="$FRAMES" -v base="${best[none]}" 'BEGIN {
        printf "%-16s %10.3f %8.1f %16s\n", c, s, n / s, c == "none" ? "-" : sprintf("%.1f", (s - base) * 1000 / n) }'
done

echo
echo "== latency one frame spends in the element (latency tracer, $FRAMES frames)"
# shellcheck disable=SC2086
GST_TRACERS="latency(flags=element)" GST_DEBUG="GST_TRACER:7" GST_DEBUG_NO_COLOR=1 \
    gst-launch-1.0 $SOURCE ! glupload ! ${FILTER[tinctora]} fakesink 2>&1 |
    awk '/element-latency/ && /element=\(string\)tinctora/ {
            if (match($0, /time=\(guint64\)[0-9]+/)) { sum += substr($0, RSTART + 15, RLENGTH - 15); n++ } }
         END { if (n) printf "tinctora: mean %.1f ms over %d frames\n", sum / n / 1e6, n;
               else print "the latency tracer gave no figures" }'

echo
echo "== resident memory over $LONG frames of the tinctora pipeline"
# shellcheck disable=SC2086
gst-launch-1.0 ${SOURCE/num-buffers=$FRAMES/num-buffers=$LONG} ! glupload ! ${FILTER[tinctora]} \
    progressreport update-freq=1 silent=true ! fakesink >/dev/null 2>&1 &
pid=$!
samples=()
start=$(date +%s)
while kill -0 "$pid" 2>/dev/null; do
    rss=$(awk '/VmRSS/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$rss" ] && samples+=("$rss")
    sleep 1
done
wait "$pid" || { echo "the long run failed" >&2; exit 1; }
n=${#samples[@]}
if [ "$n" -ge 3 ]; then
    printf 'after %d s: %d MB (a tenth in: %d MB, half way: %d MB), %d frames\n' "$(( $(date +%s) - start ))" \
        $(( samples[n - 1] / 1024 )) $(( samples[n / 10] / 1024 )) $(( samples[n / 2] / 1024 )) "$LONG"
else
    echo "the run was too short to sample; raise LONG"
fi
