#!/usr/bin/env bash
# Builds the benchmark (Release, build-bench) and runs it: frame cost of the plug-in
# against a bare copy pass on the same frame, bake cost, CPU costs and the audit of
# one frame's GL calls and allocations. Extra arguments go to Google Benchmark, e.g.
#   bash bench/run.sh --benchmark_filter='frame/lut' --benchmark_repetitions=5
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../tools/setup.sh"
ROOT=$TINCTORA_ROOT
BUILD=${TINCTORA_BENCH_BUILD:-$ROOT/build-bench}
tinctora_build "$BUILD" --preset release -- tinctora_bench >/dev/null
echo "load: $(uptime)"
# llvmpipe renders with one thread per core unless told otherwise.
export LP_NUM_THREADS=${LP_NUM_THREADS:-2}
echo "LP_NUM_THREADS=$LP_NUM_THREADS"
"$BUILD/bench/tinctora_bench" --benchmark_repetitions="${REPETITIONS:-3}" \
    --benchmark_report_aggregates_only=true --benchmark_min_time="${MIN_TIME:-0.5}" "$@"
echo "load: $(uptime)"
