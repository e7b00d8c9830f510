#!/usr/bin/env bash
# `tinctora grade` on large stills, end to end, against the same grade as a .cube
# through ffmpeg's lut3d filter and through oiiotool.
#
# Pictures: samples/astronaut.png scaled to 6000x4000 (24 megapixels), as a JPEG
# (ffmpeg -q:v 3, 4:2:0) and as a 16-bit RGB PNG. Grade: the look "Cinema Soft" with
# Saturation 120, Exposure 0.3, Contrast 10 and Vibrance 20; the peers apply
# `tinctora cube --size 65` of it (ffmpeg tetrahedral, oiiotool through OpenColorIO
# with a config that has no other transform). Each program writes the format it read.
#
#   tinctora   tinctora grade (an opaque 8-bit picture on 8-bit texels, the default)
#   tinctora16 tinctora grade --gpu-depth 16 (the 16-bit road every picture had before)
#   lut3d      ffmpeg -i IN -vf lut3d=file=look.cube:interp=tetrahedral [-q:v 3] OUT
#   oiiotool   oiiotool IN --ociofiletransform look.cube -o OUT
#
# Each case runs ROUNDS times, interleaved with the others; the table gives the
# fastest wall time of each (the machine may be shared), its ratio to lut3d, the CPU
# time (user + system) of that run, and the largest peak resident size of all runs
# (from /usr/bin/time). The memory aim for tinctora is 3x the picture at 16 bits per
# channel: 6000 x 4000 x 3 x 2 B x 3 = 432 MB.
#
#   bash bench/grade_stills.sh [ROUNDS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../tools/setup.sh"
source "$(dirname "${BASH_SOURCE[0]}")/timing.sh"
ROOT=$TINCTORA_ROOT
BUILD=${TINCTORA_BENCH_BUILD:-$ROOT/build-bench}
ROUNDS=${1:-3}

tinctora_build "$BUILD" --preset release -DTINCTORA_BUILD_HOST=ON -- tinctora >/dev/null
for tool in /usr/bin/time ffmpeg oiiotool; do
    command -v "$tool" >/dev/null || { echo "needs $tool (tools/setup.sh: tinctora_install tests)" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export LP_NUM_THREADS=${LP_NUM_THREADS:-$(nproc)}
TINCTORA=("$BUILD/devhost/tinctora" --plugin "$BUILD/Tinctora.so")
GRADE=(--set "Look=Cinema Soft" --set Saturation=120 --set Exposure=0.3 --set Contrast=10 --set Vibrance=20)

ffmpeg -nostdin -v error -y -i "$ROOT/samples/astronaut.png" -vf scale=6000:4000 -pix_fmt yuvj420p -q:v 3 \
    "$WORK/big.jpg"
ffmpeg -nostdin -v error -y -i "$ROOT/samples/astronaut.png" -vf scale=6000:4000,format=rgb48be "$WORK/big16.png"
"${TINCTORA[@]}" cube "$WORK/look.cube" --size 65 "${GRADE[@]}" >/dev/null
# OpenColorIO needs a config; this one only names colour spaces, transforming nothing.
cat >"$WORK/plain.ocio" <<'EOF'
ocio_profile_version: 2
roles:
  default: linear
  scene_linear: linear
  reference: linear
  color_picking: sRGB
  data: linear
file_rules:
  - !<Rule> {name: Default, colorspace: linear}
displays:
  sRGB:
    - !<View> {name: raw, colorspace: sRGB}
colorspaces:
  - !<ColorSpace>
    name: linear
  - !<ColorSpace>
    name: sRGB
EOF

# run CASE IN: one timed run; prints "seconds peak-KB cpu-seconds".
run() {
    local in=$WORK/$2 out=$WORK/out.${2##*.} quality=()
    [ "${2##*.}" = jpg ] && quality=(-q:v 3)
    local command
    case $1 in
    tinctora) command=("${TINCTORA[@]}" grade -y "$in" "$out" "${GRADE[@]}") ;;
    tinctora16) command=("${TINCTORA[@]}" grade -y "$in" "$out" "${GRADE[@]}" --gpu-depth 16) ;;
    lut3d) command=(ffmpeg -nostdin -v error -y -i "$in" -vf "lut3d=file=$WORK/look.cube:interp=tetrahedral"
        "${quality[@]}" "$out") ;;
    oiiotool) command=(env "OCIO=$WORK/plain.ocio" oiiotool "$in" --ociofiletransform "$WORK/look.cube" -o "$out") ;;
    esac
    timed "${command[@]}"
    rm -f "$out"
}

CASES=(lut3d oiiotool tinctora tinctora16)
echo "load before: $(uptime)"
echo
echo "| picture | program | seconds | x lut3d | CPU s | CPU x lut3d | peak MB |"
echo "|---|---|---|---|---|---|---|"
for picture in big.jpg big16.png; do
    declare -A best=() peak=() cpu=()
    best_of_rounds "$picture"
    name="6000x4000 JPEG"
    [ "$picture" = big16.png ] && name="6000x4000 16-bit PNG"
    for c in "${CASES[@]}"; do
        awk -v p="$name" -v c="$c" -v s="${best[$c]}" -v l="${best[lut3d]}" -v cs="${cpu[$c]}" \
            -v cl="${cpu[lut3d]}" -v kb="${peak[$c]}" \
            'BEGIN{printf "| %s | %s | %.2f | %.2f | %.2f | %.2f | %.0f |\n", p, c, s, s / l, cs, cs / cl, kb / 1024}'
    done
    unset best peak cpu
done
echo
echo "load after: $(uptime)"
