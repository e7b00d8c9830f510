#!/usr/bin/env bash
# Validates the GLSL sources with the Khronos reference compiler, which is stricter
# than the driver the tests run on. Usage: tools/check_shaders.sh [glslangValidator]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
validator=${1:-glslangValidator}
if ! command -v "$validator" >/dev/null 2>&1; then
  echo "check_shaders: $validator not found (Debian package glslang-tools)" >&2
  exit 1
fi

status=0
check() {
  local stage=$1 file=$2
  # Each must state "#version 410 core" on its first line: the plug-in needs a GL 4.1 core context.
  if [ "$(head -n 1 "$file")" != "#version 410 core" ]; then
    echo "check_shaders: $file: first line is not '#version 410 core'" >&2
    status=1
  fi
  if grep -q ')glsl"' "$file"; then
    echo "check_shaders: $file: contains the raw-string delimiter used to embed it" >&2
    status=1
  fi
  if ! "$validator" -S "$stage" "$file"; then
    echo "check_shaders: $file failed to validate as a $stage shader" >&2
    status=1
  fi
}

check vert "$root/shaders/fullscreen.vert"
check frag "$root/shaders/lut_bake.frag"
check frag "$root/shaders/per_pixel.frag"

# The vertex stage and each fragment stage must also link as one program.
for frag in lut_bake.frag per_pixel.frag; do
  if ! "$validator" -l "$root/shaders/fullscreen.vert" "$root/shaders/$frag"; then
    echo "check_shaders: fullscreen.vert + $frag failed to link" >&2
    status=1
  fi
done
exit $status
