#!/usr/bin/env bash
# The shipped library exports exactly plugMain and SetLogCallback, needs nothing
# beyond the C runtime and libdl, and runs none of its own code when loaded.
set -euo pipefail
lib=$1
fail=0

exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
echo "exports: $exports"
[ "$exports" = "SetLogCallback plugMain " ] || { echo "FAIL: exports must be exactly plugMain and SetLogCallback"; fail=1; }

needed=$(readelf -d "$lib" | awk '/NEEDED/ {gsub(/[\[\]]/, "", $5); print $5}' | sort | tr '\n' ' ')
echo "needed: $needed"
for lib_name in $needed; do
  case "$lib_name" in
    libc.so.*|libm.so.*|libdl.so.*) ;;
    *) echo "FAIL: depends on $lib_name"; fail=1 ;;
  esac
done

# Static constructors would run our code at load time.
if nm -C "$lib" 2>/dev/null | grep -E '_GLOBAL__sub_I|GLOBAL__I_' ; then
  echo "FAIL: the library has static initialisers"; fail=1
fi
# No exception or RTTI machinery of our own.
if nm -C "$lib" 2>/dev/null | grep -E ' (typeinfo for|vtable for) ' | grep -v -E 'std::|__cxxabiv1|__gnu_cxx' ; then
  echo "FAIL: the library carries RTTI of its own types"; fail=1
fi
[ $fail -eq 0 ] && echo "library checks passed"
exit $fail
