#!/usr/bin/env bash
# The plug-in's frame against FFmpeg's lut3d on the same frame and thread count.
#
# Frames (1920x1080 RGBA8): samples/astronaut.png scaled to 1920x1080, and FFmpeg's
# testsrc2 pattern. Grade: the look "Cinema Soft", settled (LUT in use, no bake).
#
# Plug-in side (tinctora_bench frame/lut/1920x1080): one process-OpenGL call on an
# RGBA8 input texture already on the GPU, drawing into an RGBA8 framebuffer (one
# texel read, un-premultiply, tetrahedral lookup in the 65-point atlas, the
# per-pixel steps), up to glFinish. llvmpipe with LP_NUM_THREADS=2. The bare copy
# pass on the same frame is timed in the same iterations.
#
# FFmpeg side: -vf lut3d=file=<the same grade exported by `tinctora cube --size 65`>
# :interp=tetrahedral on packed rgba frames, -filter_threads 2 -threads 2. Per frame:
# (wall time of N looped frames through lut3d - wall time of the same N frames
# through -vf null) / N, so reading, demuxing and the null output cancel out.
#
#   bash bench/peer.sh [ROUNDS] [FFMPEG_FRAMES]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../tools/setup.sh"
ROOT=$TINCTORA_ROOT
BUILD=${TINCTORA_BENCH_BUILD:-$ROOT/build-bench}
ROUNDS=${1:-3}
FRAMES=${2:-150}
W=1920
H=1080
LOOK="Cinema Soft"

tinctora_build "$BUILD" --preset release -- tinctora_bench tinctora >/dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export LP_NUM_THREADS=2

ffmpeg -v error -y -i "$ROOT/samples/astronaut.png" -vf "scale=${W}:${H}:flags=bicubic" -pix_fmt rgba \
    -frames:v 1 -f rawvideo "$WORK/photo.rgba"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=${W}x${H}:rate=1" -pix_fmt rgba -frames:v 1 -f rawvideo \
    "$WORK/synthetic.rgba"
"$BUILD/devhost/tinctora" --plugin "$BUILD/Tinctora.so" cube "$WORK/look.cube" --size 65 --set "Look=$LOOK"

# Wall seconds of FRAMES looped frames through the filter graph $2.
ffmpeg_seconds() {
    ffmpeg -hide_banner -nostdin -benchmark -threads 2 -filter_threads 2 \
        -stream_loop $((FRAMES - 1)) -f rawvideo -pix_fmt rgba -s ${W}x${H} -i "$1" \
        -vf "$2" -f null - 2>&1 | grep -o 'rtime=[0-9.]*' | cut -d= -f2
}

# Milliseconds of the plug-in's LUT frame and of the copy pass, one benchmark run.
plugin_ms() {
    "$BUILD/bench/tinctora_bench" --tinctora_frame="$1" --benchmark_min_time=1 \
        --benchmark_filter='^frame/(lut|copy)/1920x1080' 2>/dev/null |
        awk '/^result frame\/lut\/1920x1080 /{lut=$3} /^result frame\/copy\/1920x1080 /{copy=$3}
             END{print lut, copy}'
}

median() { sort -g | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

echo "load before: $(uptime)"
printf "%-10s %-6s %10s %10s %12s %12s %10s %10s\n" frame round "plug-in ms" "copy ms" "lut3d ms" "null ms/f" \
    "x copy" "x lut3d"
for frame in photo synthetic; do
    file="$WORK/$frame.rgba"
    : >"$WORK/$frame.plugin"
    : >"$WORK/$frame.ffmpeg"
    for round in $(seq "$ROUNDS"); do
        read -r lut copy < <(plugin_ms "$file")
        lut_s=$(ffmpeg_seconds "$file" "lut3d=file=$WORK/look.cube:interp=tetrahedral")
        null_s=$(ffmpeg_seconds "$file" "null")
        ff=$(awk -v a="$lut_s" -v b="$null_s" -v n="$FRAMES" 'BEGIN{printf "%.3f", (a - b) * 1000 / n}')
        nullf=$(awk -v b="$null_s" -v n="$FRAMES" 'BEGIN{printf "%.3f", b * 1000 / n}')
        echo "$lut" >>"$WORK/$frame.plugin"
        echo "$ff" >>"$WORK/$frame.ffmpeg"
        echo "$copy" >>"$WORK/$frame.copy"
        printf "%-10s %-6s %10.3f %10.3f %12.3f %12.3f %10.2f %10.3f\n" "$frame" "$round" "$lut" "$copy" "$ff" \
            "$nullf" "$(awk -v a="$lut" -v b="$copy" 'BEGIN{print a/b}')" \
            "$(awk -v a="$lut" -v b="$ff" 'BEGIN{print a/b}')"
    done
done
echo
echo "medians over $ROUNDS rounds (plug-in / lut3d below 1: the plug-in is faster)"
for frame in photo synthetic; do
    p=$(median <"$WORK/$frame.plugin")
    f=$(median <"$WORK/$frame.ffmpeg")
    c=$(median <"$WORK/$frame.copy")
    printf "%-10s plug-in %8.3f ms   copy %8.3f ms   lut3d %8.3f ms   plug-in/copy %.2f   plug-in/lut3d %.3f\n" \
        "$frame" "$p" "$c" "$f" "$(awk -v a="$p" -v b="$c" 'BEGIN{print a/b}')" \
        "$(awk -v a="$p" -v b="$f" 'BEGIN{print a/b}')"
done
echo "load after: $(uptime)"
