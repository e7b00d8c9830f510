#!/usr/bin/env bash
# Builds the plug-in and every test from scratch, runs them, then runs them again
# built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
tinctora_install plugin host tests windows fuzz valgrind gst

tinctora_sanitizer_options

echo "== release build"
tinctora_build "$TINCTORA_ROOT/build" --preset test
(cd "$TINCTORA_ROOT" && ctest --preset test -j"$TINCTORA_JOBS")

echo "== frame audit (GL calls and allocations of one frame: counts, not times)"
"$TINCTORA_ROOT/build/bench/tinctora_bench" --benchmark_filter='^audit/|^cpu/' \
    --benchmark_min_time=0.05 --tinctora_require_audit

echo "== Windows DLL under Wine"
bash "$TINCTORA_ROOT/tools/build-windows.sh"
bash "$TINCTORA_ROOT/tools/check_dll.sh" "$TINCTORA_ROOT/build-windows/Tinctora.dll"
TINCTORA_LINUX_BUILD="$TINCTORA_ROOT/build" bash "$TINCTORA_ROOT/tools/run-wine-test.sh"

echo "== plugMain fuzzer (clang, libFuzzer)"
bash "$TINCTORA_ROOT/tools/run-fuzz.sh"

echo "== instance cycles under valgrind"
bash "$TINCTORA_ROOT/tools/run-valgrind.sh" "$TINCTORA_ROOT/build"

echo "== sanitizer build"
tinctora_build "$TINCTORA_ROOT/build-sanitize" --preset sanitize
# The preset turns off Mesa's on-disk shader cache and llvmpipe's rasteriser threads, so
# that no thread of theirs is still busy while LeakSanitizer scans an exiting test
# process; llvmpipe then draws on the calling thread.
(cd "$TINCTORA_ROOT" && ctest --preset sanitize -j"$TINCTORA_JOBS")
