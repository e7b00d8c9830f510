#!/usr/bin/env bash
# Builds the plug-in and every test from scratch, runs them, then runs them again
# built with AddressSanitizer and UndefinedBehaviorSanitizer. Each stage prints how long it
# took, and the run ends (passed or not) with a table of the stages' times.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

stage_table=()
stage_started=$SECONDS
print_stage_table() {
  echo "== time by stage"
  printf '%s\n' "${stage_table[@]}"
  printf '  %-44s %3d:%02d\n' "total" $(((SECONDS - stage_started) / 60)) $(((SECONDS - stage_started) % 60))
}
trap print_stage_table EXIT

# stage NAME COMMAND...: runs the command as one stage of the run.
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  local took=$((SECONDS - start))
  stage_table+=("$(printf '  %-44s %3d:%02d' "$name" $((took / 60)) $((took % 60)))")
  printf '== %s: %d:%02d\n' "$name" $((took / 60)) $((took % 60))
}

run_ctest() { (cd "$TINCTORA_ROOT" && ctest --preset "$1" -j"$TINCTORA_JOBS"); }

frame_audit() {
  "$TINCTORA_ROOT/build/bench/tinctora_bench" --benchmark_filter='^audit/|^cpu/' \
      --benchmark_min_time=0.05 --tinctora_require_audit
}

windows_dll() {
  bash "$TINCTORA_ROOT/tools/build-windows.sh"
  bash "$TINCTORA_ROOT/tools/check_dll.sh" "$TINCTORA_ROOT/build-windows/Tinctora.dll"
}

stage "installs" tinctora_install plugin host tests windows fuzz valgrind
tinctora_sanitizer_options

stage "release build" tinctora_build "$TINCTORA_ROOT/build" --preset test
stage "release tests" run_ctest test
stage "frame audit (GL calls and allocations of one frame)" frame_audit
stage "Windows DLL build" windows_dll
stage "Windows DLL under Wine" env TINCTORA_LINUX_BUILD="$TINCTORA_ROOT/build" \
    bash "$TINCTORA_ROOT/tools/run-wine-test.sh"
stage "plugMain fuzzer (clang, libFuzzer)" bash "$TINCTORA_ROOT/tools/run-fuzz.sh"
stage "instance cycles under valgrind" bash "$TINCTORA_ROOT/tools/run-valgrind.sh" "$TINCTORA_ROOT/build"
stage "sanitizer build" tinctora_build "$TINCTORA_ROOT/build-sanitize" --preset sanitize
# The preset turns off Mesa's on-disk shader cache and llvmpipe's rasteriser threads, so
# that no thread of theirs is still busy while LeakSanitizer scans an exiting test
# process; llvmpipe then draws on the calling thread.
stage "sanitizer tests" run_ctest sanitize
