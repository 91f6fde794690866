#!/usr/bin/env bash
# Runs a 32-bit Windows test program under Wine. Passes only when the
# program exits 0 and its closing line says that at least one test ran and
# none failed, so a run in which the tests did not start cannot pass.
#
# The program writes to a log file, which is shown as it grows: the
# processes that Wine starts beside a program keep its output open until
# the wineserver ends, so a pipe would not close when the program does.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"
# shellcheck source=wine-test-summary.sh
. "$here/wine-test-summary.sh"

exe="$1"
shift
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
wine "$exe" "$@" </dev/null >"$log" 2>&1 &
pid=$!
tail -n +1 -s 0.2 -f --pid="$pid" "$log" | tr -d '\r'
wait "$pid"
rc=$?
wine_test_verdict run-wine-test "$exe" "$rc" "$log"
