#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (when run as root and
# something is missing). Sourced by the other scripts in this folder.
set -euo pipefail

TINCTORA_PACKAGES=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri libglx-mesa0
  glslang-tools binutils
  libopenimageio-dev libopencolorio-dev ffmpeg fonts-dejavu-core
  libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libavutil-dev
)
# Only the tests need these: the Windows cross build and Wine to run it, the fuzzer
# and valgrind.
if [ "${TINCTORA_WITH_TEST_PACKAGES:-0}" = 1 ]; then
  TINCTORA_PACKAGES+=(g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 wine wine64 xvfb
                     clang libclang-rt-14-dev valgrind)
fi

tinctora_install_packages() {
  local missing=()
  for p in "${TINCTORA_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# tinctora_build DIR [cmake options...]
tinctora_build() {
  local dir=$1
  shift
  cmake -S "$TINCTORA_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}

TINCTORA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tinctora_install_packages
