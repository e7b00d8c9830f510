#!/usr/bin/env bash
# Runs the instance cycle test (instantiate, process, deinstantiate over two contexts,
# GL names checked with glIs*) under valgrind memcheck: any definite leak or memory
# error fails. Mesa and LLVM are suppressed by tests/valgrind.supp. valgrind makes
# llvmpipe very slow, so the cycle count is reduced (TINCTORA_CYCLES, default 150).
#   tools/run-valgrind.sh [build directory]   (default: build, configured if needed)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
ROOT=$TINCTORA_ROOT
BUILD=${1:-$ROOT/build}
export TINCTORA_CYCLES=${TINCTORA_CYCLES:-150}

command -v valgrind >/dev/null || { echo "valgrind is missing (Debian: valgrind)" >&2; exit 1; }
tinctora_build "$BUILD" -- instance_lifecycle_tests

LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT
status=0
valgrind --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=1 \
    --suppressions="$ROOT/tests/valgrind.supp" --num-callers=30 \
    "$BUILD/tests/instance/instance_lifecycle_tests" --gtest_filter='Cycles.*' >"$LOG" 2>&1 || status=$?
grep -E '^\[ *(OK|FAILED|PASSED|RUN) *\]|definitely lost|indirectly lost|ERROR SUMMARY|Failure' "$LOG" || true
if [ "$status" -ne 0 ]; then
  cat "$LOG" >&2
  echo "valgrind: failure (exit $status) over $TINCTORA_CYCLES cycles" >&2
  exit "$status"
fi
echo "valgrind: $TINCTORA_CYCLES cycles, no definite leak, no memory error"
