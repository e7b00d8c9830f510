#!/usr/bin/env bash
# Writes tests/timeouts/durations.txt, each test's time in the release and the sanitizer pass,
# from the last CTest runs of build/ and build-sanitize/, or of the two build folders named
# (CTest's Testing/Temporary/LastTest.log holds each test's time). Run it after
# tools/run-tests.sh on an otherwise idle machine when tests were added or became slower; the
# timeouts follow at the next configure.
# usage: measure-test-durations.sh [RELEASE_BUILD SANITIZER_BUILD]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
release=${1:-$root/build} sanitized=${2:-$root/build-sanitize}
# "NAME<tab>SECONDS" for each test of the last run (a name may hold spaces).
times() {
  awk '/^[0-9]+\/[0-9]+ Testing: / { sub(/^[0-9]+\/[0-9]+ Testing: /, ""); name = $0 }
       /^Test time = / { printf "%s\t%s\n", name, $4 }' "$1/Testing/Temporary/LastTest.log" |
      sort -t $'\t' -k1,1
}
{
  echo "# Seconds each test took in the release and the sanitizer pass on a 2-core machine"
  echo "# (- where it did not run), then its name. Written by tools/measure-test-durations.sh."
  join -t $'\t' -a 1 -e - -o 1.2,2.2,0 <(times "$release") <(times "$sanitized") |
    awk -F '\t' '{ printf "%6s %6s %s\n", fix($1), fix($2), $3 }
                 function fix(s) { return s == "-" ? "-" : sprintf("%.1f", s) }'
} > "$root/tests/timeouts/durations.txt"
echo "wrote $root/tests/timeouts/durations.txt ($(grep -vc '^#' "$root/tests/timeouts/durations.txt") tests)"
