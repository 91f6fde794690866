# Sourced by run-wine-test.sh and run-wine64-test.sh: the rule by which a
# Windows test program's run passes.
#
# wine_test_verdict RUNNER EXE RC LOG: returns 0 only when the program
# exited 0 (RC) and the closing "N passed, M failed" line of its output
# (LOG) says that at least one test ran and none failed, so a run in which
# the tests did not start cannot pass. Otherwise it says why on standard
# error, naming RUNNER, and returns 1.
wine_test_verdict() {
  local runner="$1" exe="$2" rc="$3" log="$4" summary passed failed
  summary="$(tr -d '\r' <"$log" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1)"
  if [ -z "$summary" ]; then
    echo "$runner: no summary line from $exe (exit $rc): the tests did not run" >&2
    return 1
  fi
  passed="${summary%% passed*}"
  failed="${summary#*, }"; failed="${failed%% failed*}"
  if [ "$rc" -ne 0 ] || [ "$failed" -ne 0 ] || [ "$passed" -eq 0 ]; then
    echo "$runner: $exe: $summary (exit $rc)" >&2
    return 1
  fi
  return 0
}
