#!/usr/bin/env bash
# The full accuracy report of the LUT path: every 4th 8-bit value on each axis
# (65^3 colours), the test photograph and samples/astronaut.png, for every case at
# 65 and 33 points. The CI test runs the short form (tinctora_accuracy --short).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../tools/setup.sh"
ROOT=$TINCTORA_ROOT
BUILD=${TINCTORA_BENCH_BUILD:-$ROOT/build-bench}
tinctora_build "$BUILD" --preset release -- tinctora_accuracy >/dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ffmpeg -v error -y -i "$ROOT/samples/astronaut.png" -pix_fmt rgb24 -f image2 -c:v ppm "$WORK/astronaut.ppm"
"$BUILD/bench/tinctora_accuracy" --image "$WORK/astronaut.ppm" "$@"
