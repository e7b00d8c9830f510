#!/usr/bin/env bash
# Writes tests/timeouts/durations.txt, each test's time in the release and the sanitizer pass,
# from the last CTest runs of build/ and build-sanitize/, or of the two build folders named
# (CTest keeps each test's mean time in Testing/Temporary/CTestCostData.txt). Run it after
# tools/run-tests.sh on an otherwise idle machine when tests were added or became slower; the
# timeouts follow at the next configure.
# usage: measure-test-durations.sh [RELEASE_BUILD SANITIZER_BUILD]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
release=${1:-$root/build} sanitized=${2:-$root/build-sanitize}
# "NAME<tab>SECONDS" for each test (a name may hold spaces; a line ends in runs and seconds).
costs() {
  awk '/^---/ { exit } NF >= 3 { name = $0; sub(/ [^ ]+ [^ ]+$/, "", name); printf "%s\t%s\n", name, $NF }' \
      "$1/Testing/Temporary/CTestCostData.txt" | sort -t $'\t' -k1,1
}
{
  echo "# Seconds each test took on an idle 2-core machine in the release and the sanitizer"
  echo "# pass (- where it did not run), then its name. Written by tools/measure-test-durations.sh."
  join -t $'\t' -a 1 -e - -o 1.2,2.2,0 <(costs "$release") <(costs "$sanitized") |
    awk -F '\t' '{ printf "%6s %6s %s\n", fix($1), fix($2), $3 }
                 function fix(s) { return s == "-" ? "-" : sprintf("%.1f", s) }'
} > "$root/tests/timeouts/durations.txt"
echo "wrote $root/tests/timeouts/durations.txt ($(grep -vc '^#' "$root/tests/timeouts/durations.txt") tests)"
