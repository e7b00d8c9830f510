#!/usr/bin/env bash
# Checks the shipped DLL as a Windows host will see it: a 64-bit PE whose only
# imports are KERNEL32.dll and msvcrt.dll (the runtime is linked in) and whose only
# exports are the undecorated plugMain and SetLogCallback.
#
#   tools/check_dll.sh build-windows/Tinctora.dll
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 DLL" >&2
  exit 2
fi
dll=$1
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
if ! command -v "$objdump" >/dev/null; then
  echo "check_dll: $objdump not found (Debian package binutils-mingw-w64-x86-64)" >&2
  exit 1
fi
if [ ! -f "$dll" ]; then
  echo "check_dll: no such file: $dll" >&2
  exit 1
fi

dump=$("$objdump" -p "$dll") || { echo "check_dll: $objdump cannot read $dll" >&2; exit 1; }
format=$("$objdump" -f "$dll" | sed -n 's/.*file format \(.*\)$/\1/p' | head -n1)

imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | sort -f)
# Named exports: the lines after "[Ordinal/Name Pointer] Table" up to the next blank line.
exports=$(printf '%s\n' "$dump" |
  awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^[[:space:]]*$/ {on=0} on {print $NF}' | sort)
address_count=$(printf '%s\n' "$dump" |
  sed -n 's/^[[:space:]]*Export Address Table[[:space:]]\{1,\}\([0-9a-fA-F]\{8\}\)$/\1/p' | head -n1)

echo "$dll"
echo "  format:  ${format:-unknown}"
echo "  imports: $(printf '%s' "$imports" | tr '\n' ' ')"
echo "  exports: $(printf "%s" "$exports" | tr "\n" " ")(address table entries: $((16#${address_count:-0})))"

status=0
if [ "$format" != "pei-x86-64" ]; then
  echo "FAIL: not a 64-bit Windows image (format ${format:-unknown})"
  status=1
fi
want_imports=$(printf 'KERNEL32.DLL\nMSVCRT.DLL\n')
if [ "$(printf '%s\n' "$imports" | tr '[:lower:]' '[:upper:]' | sort)" != "$want_imports" ]; then
  echo "FAIL: imports must be exactly KERNEL32.dll and msvcrt.dll"
  status=1
fi
if [ "$exports" != "$(printf 'SetLogCallback\nplugMain\n' | sort)" ]; then
  echo "FAIL: exports must be exactly plugMain and SetLogCallback, undecorated"
  status=1
fi
if [ "$((16#${address_count:-0}))" -ne 2 ]; then
  echo "FAIL: the export address table must hold exactly the two named exports"
  status=1
fi
if [ $status -eq 0 ]; then
  echo "check_dll: ok"
fi
exit $status
