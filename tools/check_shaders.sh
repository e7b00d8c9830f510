#!/usr/bin/env bash
# Validates the GLSL sources with the Khronos reference compiler, which is stricter
# than the driver the tests run on, as the plug-in compiles them: the build writes each
# program with its prelude to <build>/generated/shaders/.
# Usage: tools/check_shaders.sh ASSEMBLED_DIR [glslangValidator]
set -euo pipefail

dir=${1:?usage: check_shaders.sh ASSEMBLED_DIR [glslangValidator]}
validator=${2:-glslangValidator}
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

for file in "$dir"/*.vert; do check vert "$file"; done
for file in "$dir"/*.frag; do check frag "$file"; done

# The vertex stage and each fragment stage must also link as one program.
for frag in "$dir"/*.frag; do
  if ! "$validator" -l "$dir/fullscreen.vert" "$frag"; then
    echo "check_shaders: fullscreen.vert + $(basename "$frag") failed to link" >&2
    status=1
  fi
done
exit $status
