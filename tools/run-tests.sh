#!/usr/bin/env bash
# Builds the plug-in and every test from scratch, runs them, then runs them again
# built with AddressSanitizer and UndefinedBehaviorSanitizer. Each stage prints how long it
# took, and the run ends (passed or not) with a table of the stages' times.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

stage_table=() current_stage="" current_started=0 beside_stage="" beside_started=0 beside_pid=
run_started=$SECONDS
minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
print_stage_table() {
  echo "== time by stage"
  printf '%s\n' "${stage_table[@]}"
  [ -n "$current_stage" ] &&
    printf '  %-52s %6s  (did not finish)\n' "$current_stage" "$(minutes $((SECONDS - current_started)))"
  if [ -n "$beside_stage" ]; then
    printf '  %-52s %6s  (did not finish)\n' "$beside_stage" "$(minutes $((SECONDS - beside_started)))"
    kill -- "-$beside_pid" 2>/dev/null || true
  fi
  printf '  %-52s %6s\n' "total" "$(minutes $((SECONDS - run_started)))"
}
beside_log=$(mktemp)
trap 'print_stage_table; rm -f "$beside_log" "$beside_log.took"' EXIT

# stage NAME COMMAND...: runs the command as one stage of the run.
stage() {
  current_stage=$1 current_started=$SECONDS
  shift
  echo "== $current_stage"
  "$@"
  local took=$((SECONDS - current_started))
  stage_table+=("$(printf '  %-52s %6s' "$current_stage" "$(minutes $took)")")
  echo "== $current_stage: $(minutes $took)"
  current_stage=""
}

# stage_beside NAME COMMAND...: starts a single-threaded stage that runs beside the next
# ones, its output kept until stage_beside_ends prints it with its time.
stage_beside() {
  beside_stage=$1 beside_started=$SECONDS
  shift
  echo "== $beside_stage: started beside the next stage"
  # In a process group of its own, so that a failed run stops all of it; it writes its
  # own time when it ends.
  setsid bash -c '"$@"; status=$?; echo "$SECONDS" >"$0"; exit "$status"' "$beside_log.took" "$@" \
      >"$beside_log" 2>&1 &
  beside_pid=$!
}
stage_beside_ends() {
  local status=0
  wait "$beside_pid" || status=$?
  echo "== $beside_stage"
  cat "$beside_log"
  [ "$status" -eq 0 ] || return "$status"
  local took
  took=$(cat "$beside_log.took")
  stage_table+=("$(printf '  %-52s %6s  (beside)' "$beside_stage" "$(minutes $took)")")
  echo "== $beside_stage: $(minutes $took)"
  beside_stage=""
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

stage "installs" tinctora_install plugin host tests windows fuzz valgrind gst
tinctora_sanitizer_options

stage "release build" tinctora_build "$TINCTORA_ROOT/build" --preset test
stage "release tests" run_ctest test
stage "frame audit (GL calls and allocations of one frame)" frame_audit
stage "Windows DLL build" windows_dll
stage "Windows DLL under Wine" env TINCTORA_LINUX_BUILD="$TINCTORA_ROOT/build" \
    bash "$TINCTORA_ROOT/tools/run-wine-test.sh"
# The fuzzer runs for a set time on one core and valgrind runs on one core: side by side.
stage_beside "plugMain fuzzer (clang, libFuzzer)" bash "$TINCTORA_ROOT/tools/run-fuzz.sh"
stage "instance cycles under valgrind" bash "$TINCTORA_ROOT/tools/run-valgrind.sh" "$TINCTORA_ROOT/build"
stage_beside_ends
stage "sanitizer build" tinctora_build "$TINCTORA_ROOT/build-sanitize" --preset sanitize
# The preset turns off llvmpipe's rasteriser threads, so that no thread of theirs is still
# busy while LeakSanitizer scans an exiting test process; llvmpipe then draws on the
# calling thread. Mesa's on-disk shader cache stays on: the release tests have filled it
# with the same programs, and compiling them again with LLVM under AddressSanitizer took
# two thirds of the GL tests' time.
stage "sanitizer tests" run_ctest sanitize
