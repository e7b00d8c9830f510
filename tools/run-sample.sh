#!/usr/bin/env bash
# Builds the plug-in and shows what a host sees of it: identity and parameter table.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
tinctora_build "$TINCTORA_ROOT/build" -DTINCTORA_BUILD_TESTS=ON
"$TINCTORA_ROOT/build/tools/tinctora-info" "$TINCTORA_ROOT/build/Tinctora.so"
