#!/usr/bin/env bash
# Instructions per call of each stage of the 16-character calls
# (bench/bench_stages.h), counted by valgrind's callgrind on the native
# build: each stage runs alone, twice, with two call counts, and the
# difference of the two totals is divided by the difference of the counts,
# so start-up and the counter's own work drop out. A stage timed as a
# prefix of its call is given as the difference to the prefix before it,
# as the benchmark gives its time.
#
#   scripts/bench-stages.sh            (after the native build)
#
# Valgrind runs the code on its own model of the processor, which offers
# AVX2 but not the SHA extensions: the SHA-1 stages are counted on the
# portable compression, not the one the processor itself takes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="$root/build/native/bench/corvell_bench"
command -v valgrind >/dev/null || { echo "bench-stages: valgrind is not installed" >&2; exit 1; }
[ -x "$bench" ] || { echo "bench-stages: build the native preset first" >&2; exit 1; }

count() {  # stage calls -> instructions, or nothing when it did not run
  local log
  log="$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bench" \
    --corvell_stage="$1" --corvell_calls="$2" 2>&1)" || return 0
  awk '/refs:/ { gsub(",", "", $4); print $4 }' <<<"$log"
}

printf '%-15s %-48s %12s\n' call stage instructions
previous=0
while IFS=$'\t' read -r index form call name; do
  if [ "$form" = unavailable ]; then
    printf '%-15s %-48s %12s\n' "$call" "$name" "-"
    continue
  fi
  low="$(count "$index" 1000)"
  high="$(count "$index" 11000)"
  # A stage the processor valgrind models cannot run (it offers no SHA
  # extensions), or one that failed.
  if [ -z "$low" ] || [ -z "$high" ]; then
    printf '%-15s %-48s %12s\n' "$call" "$name" "-"
    previous=0
    continue
  fi
  each=$(( (high - low) / 10000 ))
  shown=$each
  if [ "$form" = prefix ]; then
    shown=$(( each - previous ))
    previous=$each
  else
    previous=0
  fi
  printf '%-15s %-48s %12d\n' "$call" "$name" "$shown"
done < <("$bench" --corvell_stage_list)
