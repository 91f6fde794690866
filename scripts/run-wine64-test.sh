#!/usr/bin/env bash
# Runs a 64-bit Windows test program under 64-bit Wine. Passes only when the
# program exits 0 and its closing line says that at least one test ran and
# none failed, as scripts/run-wine-test.sh does for the 32-bit programs.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=wine64-env.sh
. "$here/wine64-env.sh"

exe="$1"
shift
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
"$CORVELL_WINE64" "$exe" "$@" 2>&1 | tr -d '\r' | tee "$log"
rc=${PIPESTATUS[0]}
summary="$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)"
if [ -z "$summary" ]; then
  echo "run-wine64-test: no summary line from $exe (exit $rc): the tests did not run" >&2
  exit 1
fi
passed="${summary%% passed*}"
failed="${summary#*, }"; failed="${failed%% failed*}"
if [ "$rc" -ne 0 ] || [ "$failed" -ne 0 ] || [ "$passed" -eq 0 ]; then
  echo "run-wine64-test: $exe: $summary (exit $rc)" >&2
  exit 1
fi
exit 0
