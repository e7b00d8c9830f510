#!/usr/bin/env bash
# Cross-builds the shipped Windows x86-64 DLL (build-windows/Tinctora.dll) and the
# Windows test host (build-windows/wine-host/wine_host.exe) with mingw-w64.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
ROOT=$TINCTORA_ROOT
BUILD=${TINCTORA_WINDOWS_BUILD:-$ROOT/build-windows}
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake

if ! command -v x86_64-w64-mingw32-g++-win32 >/dev/null && ! command -v x86_64-w64-mingw32-g++ >/dev/null; then
  echo "build-windows: no mingw-w64 cross compiler (Debian package g++-mingw-w64-x86-64-win32)" >&2
  exit 1
fi

tinctora_build "$BUILD" --preset windows -- Tinctora
tinctora_build "$BUILD/wine-host" -S "$ROOT/tests/windows/wine_host" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release

echo "built $BUILD/Tinctora.dll and $BUILD/wine-host/wine_host.exe"
