#!/usr/bin/env bash
# Checks that a database extension's module stands alone: it needs no
# shared object but libc (the C library is linked in), has no RPATH or
# RUNPATH (into a build tree or anywhere), and exports only the symbols
# whose names match PATTERN (an extended regular expression, anchored).
#
#   check-module.sh MODULE.so PATTERN
set -euo pipefail
module="${1:?usage: check-module.sh MODULE.so PATTERN}"
pattern="${2:?usage: check-module.sh MODULE.so PATTERN}"
status=0
needed="$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')"
if [ "$needed" != "libc.so.6 " ]; then
  echo "check-module: $module needs $needed(only libc.so.6 wanted)" >&2
  status=1
fi
if readelf -d "$module" | grep -qE '\((RPATH|RUNPATH)\)'; then
  echo "check-module: $module has a run path: $(readelf -d "$module" | grep -E 'R(UN)?PATH')" >&2
  status=1
fi
others="$(nm -D --defined-only "$module" | awk '{print $3}' | grep -vE "^($pattern)" || true)"
if [ -n "$others" ]; then
  echo "check-module: $module exports more than its entry points: $others" >&2
  status=1
fi
[ "$status" -ne 0 ] || echo "check-module: $(basename "$module") stands alone"
exit "$status"
