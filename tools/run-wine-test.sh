#!/usr/bin/env bash
# Runs the shipped Windows DLL end to end under Wine: renders the reference frames
# with the Linux build, then drives build-windows/Tinctora.dll from the Windows test
# host on an OpenGL 4.1 core context (Mesa llvmpipe through Wine's WGL on a private
# Xvfb), and compares.
#
# Needs: tools/build-windows.sh done, and the Linux build (default build/, or
# TINCTORA_LINUX_BUILD) with tests/windows/tinctora_windows_reference built.
# Every failure to start Wine or Xvfb fails the run with its reason; a crash or a
# hang fails it too (overall limit: TINCTORA_WINE_TIMEOUT seconds, default 600).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
ROOT=$TINCTORA_ROOT
BUILD=${TINCTORA_WINDOWS_BUILD:-$ROOT/build-windows}
LINUX_BUILD=${TINCTORA_LINUX_BUILD:-$ROOT/build}
LIMIT=${TINCTORA_WINE_TIMEOUT:-600}

# The whole run under one limit. timeout signals its process group, and the trap
# below takes Wine and Xvfb down with it.
if [ -z "${TINCTORA_WINE_UNDER_TIMEOUT:-}" ]; then
  export TINCTORA_WINE_UNDER_TIMEOUT=1
  status=0
  timeout --kill-after=20 "$LIMIT" bash "${BASH_SOURCE[0]}" "$@" || status=$?
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    echo "run-wine-test: FAIL: stopped after the limit of $LIMIT s"
    echo "wine: 0 passed, 1 failed"
  fi
  exit $status
fi

fail() {
  echo "run-wine-test: FAIL: $*" >&2
  echo "wine: 0 passed, 1 failed"
  exit 1
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# --- packages -------------------------------------------------------------------
tinctora_install windows || fail "the packages of the Windows run could not be installed"
for tool in wine wineserver Xvfb; do
  command -v "$tool" >/dev/null || fail "$tool not found after installing ${TINCTORA_PACKAGES_windows[*]}"
done

# --- inputs ---------------------------------------------------------------------
DLL=$BUILD/Tinctora.dll
HOST_EXE=$BUILD/wine-host/wine_host.exe
REFERENCE_PROGRAM=$LINUX_BUILD/tests/windows/tinctora_windows_reference
LINUX_PLUGIN=$LINUX_BUILD/Tinctora.so
[ -f "$DLL" ] || fail "no $DLL (run tools/build-windows.sh)"
[ -f "$HOST_EXE" ] || fail "no $HOST_EXE (run tools/build-windows.sh)"
[ -x "$REFERENCE_PROGRAM" ] || fail "no $REFERENCE_PROGRAM (build the Linux tree in $LINUX_BUILD)"
[ -f "$LINUX_PLUGIN" ] || fail "no $LINUX_PLUGIN (build the Linux tree in $LINUX_BUILD)"

WORK=$BUILD/wine-test
rm -rf "$WORK"
mkdir -p "$WORK"
REFERENCE=$WORK/reference.ref

XVFB_PID=""
export WINEPREFIX=$WORK/prefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
unset WAYLAND_DISPLAY

cleanup() {
  # Wine first (it holds the display), then the display.
  if [ -d "$WINEPREFIX" ]; then
    timeout 20 wineserver -k >/dev/null 2>&1 || true
  fi
  if [ -n "$XVFB_PID" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# --- the Linux reference ----------------------------------------------------------
echo "== reference frames from the Linux build"
reference_status=0
"$REFERENCE_PROGRAM" "$LINUX_PLUGIN" "$REFERENCE" >"$WORK/reference.log" 2>&1 || reference_status=$?
grep -E '^(FAIL|      )' "$WORK/reference.log" || true
reference_summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$WORK/reference.log" | tail -n1 || true)
echo "reference: ${reference_summary:-no summary} (exit $reference_status; full log $WORK/reference.log)"

# --- a private X server ------------------------------------------------------------
echo "== Xvfb"
exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp +extension GLX >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 3>&-
display=""
for _ in $(seq 1 300); do
  display=$(tr -dc '0-9' <"$WORK/display" 2>/dev/null || true)
  [ -n "$display" ] && break
  kill -0 "$XVFB_PID" 2>/dev/null || fail "Xvfb exited at start: $(tail -n5 "$WORK/xvfb.log")"
  sleep 0.1
done
[ -n "$display" ] || fail "Xvfb gave no display within 30 s: $(tail -n5 "$WORK/xvfb.log")"
export DISPLAY=:$display
echo "Xvfb on $DISPLAY (pid $XVFB_PID)"

# --- a fresh Wine prefix -------------------------------------------------------------
echo "== Wine prefix"
start=$(now)
timeout 240 wine wineboot --init >"$WORK/wineboot.log" 2>&1 ||
  fail "wineboot could not create the prefix (exit $?): $(tail -n5 "$WORK/wineboot.log")"
timeout 120 wineserver -w || fail "wineserver did not settle after wineboot"
[ -f "$WINEPREFIX/system.reg" ] || fail "wineboot left no prefix in $WINEPREFIX"
echo "prefix created in $(elapsed "$start") s ($(wine --version 2>/dev/null))"

# --- the test host -------------------------------------------------------------------
echo "== Windows test host"
start=$(now)
host_status=0
# Wine's console writes CRLF line ends.
timeout 300 wine "$HOST_EXE" "Z:$DLL" "Z:$REFERENCE" 2>"$WORK/host.stderr" | tr -d '\r' | tee "$WORK/host.log" ||
  host_status=${PIPESTATUS[0]}
echo "test host ran in $(elapsed "$start") s (exit $host_status)"
if [ -s "$WORK/host.stderr" ]; then
  echo "stderr of the test host:"
  tail -n 20 "$WORK/host.stderr"
fi
timeout 60 wineserver -w || echo "run-wine-test: wineserver did not stop by itself"

# --- verdict ---------------------------------------------------------------------------
host_summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$WORK/host.log" | tail -n1 || true)
passed=0
failed=0
for summary in "$reference_summary" "$host_summary"; do
  if [ -n "$summary" ]; then
    passed=$((passed + $(echo "$summary" | cut -d' ' -f1)))
    failed=$((failed + $(echo "$summary" | cut -d' ' -f3)))
  fi
done
if [ $reference_status -ne 0 ]; then
  echo "run-wine-test: FAIL: the Linux reference program exited with $reference_status"
  [ -n "$reference_summary" ] || failed=$((failed + 1))
fi
if [ -z "$host_summary" ]; then
  echo "run-wine-test: FAIL: the test host ended without its summary (exit $host_status): crashed or stopped"
  failed=$((failed + 1))
elif [ $host_status -ne 0 ] && [ "$(echo "$host_summary" | cut -d' ' -f3)" = "0" ]; then
  echo "run-wine-test: FAIL: the test host exited with $host_status"
  failed=$((failed + 1))
fi
echo "wine: $passed passed, $failed failed"
[ $failed -eq 0 ] && [ $reference_status -eq 0 ] && [ $host_status -eq 0 ]
