#!/usr/bin/env bash
# Runs a 64-bit Windows test program under 64-bit Wine. Passes only when the
# program exits 0 and its closing line says that at least one test ran and
# none failed, as scripts/run-wine-test.sh does for the 32-bit programs.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=wine64-env.sh
. "$here/wine64-env.sh"
# shellcheck source=wine-test-summary.sh
. "$here/wine-test-summary.sh"

exe="$1"
shift
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
# As scripts/run-wine-test.sh does: the program writes to a log file, shown
# as it grows, with no standard input, so that nothing of Wine's own
# processes holds a pipe of this script's.
run_once() {
  "$CORVELL_WINE64" "$exe" "$@" </dev/null >"$log" 2>&1 &
  local pid=$!
  tail -n +1 -s 0.2 -f --pid="$pid" "$log" | tr -d '\r'
  wait "$pid"
}
run_once "$@"
rc=$?
# 64-bit Wine here has been seen, rarely, to end a program at start with
# status 1 and no output at all, which no rerun repeated. Such a run is run
# once more, saying so; a program that printed anything is judged as it ran.
if [ "$rc" -ne 0 ] && [ ! -s "$log" ]; then
  echo "run-wine64-test: $exe exited $rc with no output at all; running it once more" >&2
  run_once "$@"
  rc=$?
fi
wine_test_verdict run-wine64-test "$exe" "$rc" "$log"
