#!/usr/bin/env bash
# Regenerates the pictures of the README in docs/ with the build's tinctora: the
# contact sheet of the looks and a before/after split of one grade, as JPEG.
#   bash tools/make-readme-images.sh      (TINCTORA_BUILD=DIR for another build folder)
set -euo pipefail
source "$(dirname "$0")/setup.sh"
tinctora_install plugin host
build=${TINCTORA_BUILD:-$TINCTORA_ROOT/build}
tinctora_build "$build" -- Tinctora tinctora >/dev/null

tinctora="$build/devhost/tinctora"
photo="$TINCTORA_ROOT/samples/astronaut.png"
docs="$TINCTORA_ROOT/docs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$docs"

"$tinctora" looks "$photo" "$work/looks.png" >/dev/null
"$tinctora" grade "$photo" "$work/split.png" --set "Look=Film Print" --set Temperature=20 --set Contrast=15 \
    --set Vibrance=20 --set "View=Split Compare" >/dev/null

# JPEG (ffmpeg's -q:v 4, about quality 85); the sheet, 1960 pixels wide, scaled to
# 1280 so that it stays under 300 KB.
ffmpeg -v error -nostdin -y -i "$work/looks.png" -vf scale=1280:-2:flags=lanczos -q:v 4 "$docs/looks.jpg"
ffmpeg -v error -nostdin -y -i "$work/split.png" -q:v 4 "$docs/split.jpg"
ls -l "$docs/looks.jpg" "$docs/split.jpg"
