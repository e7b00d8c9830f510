#!/usr/bin/env bash
# `tinctora grade` on a clip, end to end, against the same grade through ffmpeg.
#
# Clips: FFmpeg's testsrc2 pattern at 30 fps, with a sine tone (AAC), x264 CRF 18;
# 1080p for 5 s and 10 s and 2160p for 2 s for speed, 1080p for 10 s and 60 s for memory. Grade: the look
# "Cinema Soft". Every chain writes x264 CRF 18 (preset medium, threads automatic)
# and copies the audio; every program uses all the cores the script may run on (its
# CPU affinity, so that `taskset -c 4,5 bash bench/grade_clip.sh` measures two cores:
# ffmpeg's decoder, filter and encoder threads; tinctora's reader, GL and writer
# threads, llvmpipe with LP_NUM_THREADS = that count, x264's own threads).
#
#   bare       ffmpeg: decode and encode only
#   lut3d      ffmpeg -vf lut3d=file=<tinctora cube --size 65 of the grade>:interp=tetrahedral
#   tinctora   tinctora grade (the default: packed 10-bit frames on the GPU for this
#              opaque 8-bit clip into an 8-bit output, 16-bit for others; on a software
#              renderer such as llvmpipe the Y'CbCr conversions run on the CPU)
#   tinctora-gpu  the same with --conversion gpu: the decoded planes go to the GPU and
#              GL passes convert them, as on a hardware GPU
#   tinctora8  tinctora grade --gpu-depth 8
#
# Each case runs ROUNDS times, interleaved with the others; the table gives the
# fastest wall time of each (the machine may be shared) and the ratios of those,
# and the CPU time (user + system, all threads) of that run, which other programs
# on the machine disturb less. Peak resident size comes from /usr/bin/time.
#
#   bash bench/grade_clip.sh [ROUNDS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../tools/setup.sh"
source "$(dirname "${BASH_SOURCE[0]}")/timing.sh"
ROOT=$TINCTORA_ROOT
BUILD=${TINCTORA_BENCH_BUILD:-$ROOT/build-bench}
ROUNDS=${1:-2}
LOOK="Cinema Soft"
# nproc counts the CPUs of the affinity mask, which taskset narrows.
CORES=$(nproc)
echo "cores: $CORES"

tinctora_build "$BUILD" --preset release -DTINCTORA_BUILD_HOST=ON -- tinctora >/dev/null
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export LP_NUM_THREADS=$CORES
TINCTORA=("$BUILD/devhost/tinctora" --plugin "$BUILD/Tinctora.so")

# make_clip SECONDS [SIZE]
make_clip() {
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=${2:-1920x1080}:rate=30" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$1" \
        -c:v libx264 -crf 18 -pix_fmt yuv420p -c:a aac "$WORK/clip$1.mp4"
}

"${TINCTORA[@]}" cube "$WORK/look.cube" --size 65 --set "Look=$LOOK" >/dev/null

# run CASE CLIP: one timed run; prints "seconds peak-KB cpu-seconds".
run() {
    local in=$WORK/clip$2.mp4 out=$WORK/out.mp4
    local command
    case $1 in
    bare) command=(ffmpeg -nostdin -v error -y -i "$in" -c:v libx264 -crf 18 -c:a copy "$out") ;;
    lut3d) command=(ffmpeg -nostdin -v error -y -i "$in" -vf "lut3d=file=$WORK/look.cube:interp=tetrahedral"
        -c:v libx264 -crf 18 -c:a copy "$out") ;;
    tinctora) command=("${TINCTORA[@]}" grade -nostats "$in" "$out" --set "Look=$LOOK") ;;
    tinctora-gpu) command=("${TINCTORA[@]}" grade -nostats "$in" "$out" --set "Look=$LOOK" --conversion gpu) ;;
    tinctora8) command=("${TINCTORA[@]}" grade -nostats "$in" "$out" --set "Look=$LOOK" --gpu-depth 8) ;;
    esac
    timed "${command[@]}"
    rm -f "$out"
}

CASES=(bare lut3d tinctora tinctora-gpu tinctora8)
echo "load before: $(uptime)"
echo
echo "| clip | chain | seconds | fps | x lut3d | x bare | CPU s | CPU x lut3d | peak MB |"
echo "|---|---|---|---|---|---|---|---|---|"
for clip in 5:1920x1080 10:1920x1080 2:3840x2160; do
    seconds=${clip%%:*} size=${clip#*:}
    make_clip "$seconds" "$size"
    frames=$((seconds * 30))
    declare -A best=() peak=() cpu=()
    best_of_rounds "$seconds"
    for c in "${CASES[@]}"; do
        awk -v clip="${seconds} s ${size#*x}p30" -v c="$c" -v s="${best[$c]}" -v n="$frames" -v l="${best[lut3d]}" \
            -v b="${best[bare]}" -v kb="${peak[$c]}" -v cs="${cpu[$c]}" -v cl="${cpu[lut3d]}" \
            'BEGIN{printf "| %s | %s | %.1f | %.1f | %.2f | %.2f | %.1f | %.2f | %.0f |\n",
                   clip, c, s, n / s, s / l, s / b, cs, cs / cl, kb / 1024}'
    done
    unset best peak cpu
done

echo
echo "Peak resident size against clip length (one run each):"
echo
echo "| clip | tinctora peak MB | tinctora --gpu-depth 8 peak MB | lut3d peak MB |"
echo "|---|---|---|---|"
make_clip 60
for seconds in 10 60; do
    read -r _ t16 _ < <(run tinctora "$seconds")
    read -r _ t8 _ < <(run tinctora8 "$seconds")
    read -r _ lut _ < <(run lut3d "$seconds")
    awk -v clip="$seconds s 1080p30" -v a="$t16" -v b="$t8" -v c="$lut" \
        'BEGIN{printf "| %s | %.0f | %.0f | %.0f |\n", clip, a / 1024, b / 1024, c / 1024}'
done
echo
echo "load after: $(uptime)"
