#!/usr/bin/env bash
# Builds the plugMain fuzzer with clang (libFuzzer, AddressSanitizer, UBSan) in its own
# build directory and runs it from the committed seed corpus for a bounded time.
# Fails on any finding; prints the number of executions and of plugMain calls.
#   tools/run-fuzz.sh [seconds]      (default 75; or TINCTORA_FUZZ_SECONDS)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
ROOT=$TINCTORA_ROOT
SECONDS_TO_RUN=${1:-${TINCTORA_FUZZ_SECONDS:-75}}
BUILD=${TINCTORA_FUZZ_BUILD:-$ROOT/build-fuzz}

command -v clang++ >/dev/null || { echo "clang++ is missing (Debian: clang libclang-rt-14-dev)" >&2; exit 1; }
tinctora_build "$BUILD" -S "$ROOT/tests/fuzz" -DCMAKE_CXX_COMPILER=clang++

# The committed corpus stays as it is; new inputs go to a scratch copy.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp -r "$ROOT/tests/fuzz/corpus" "$WORK/corpus"
mkdir -p "$BUILD/artifacts"

tinctora_sanitizer_options

status=0
"$BUILD/plugmain_fuzzer" "$WORK/corpus" \
    -max_total_time="$SECONDS_TO_RUN" -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$BUILD/artifacts/" >"$WORK/log" 2>&1 || status=$?

grep -v '^#[0-9]' "$WORK/log" | tail -n 40
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$WORK/log")
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$WORK/log")
calls=$(sed -n 's/^plugMain calls fuzzed: *//p' "$WORK/log")
echo "fuzzer: ${runs:-?} executions (${rate:-?}/s), ${calls:-?} plugMain calls in ${SECONDS_TO_RUN} s"
if [ "$status" -ne 0 ]; then
  echo "fuzzer finding (exit $status); inputs are in $BUILD/artifacts/" >&2
  exit "$status"
fi
