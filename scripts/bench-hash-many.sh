#!/usr/bin/env bash
# Many SHA-1 values at once: builds the native tree's benchmark of HashTexts
# on 4096 records of 16-40 characters and runs it `runs` times (default 3),
# each run printing the processor, M values/s of every form of HashTexts,
# of a HashText loop and of OpenSSL per value, the ratios, and calls of a
# few records. The cases run in turns, in a random order, five times each,
# and the fastest of each counts, so that they meet alike whatever else the
# machine is doing. Where the 32-bit tree is configured (cmake --preset
# win32), each run also times the 32-bit build under Wine. Measures only;
# passes or fails nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
cmake --preset native >/dev/null
cmake --build --preset native -j 4 --target corvell_hash_many_bench >/dev/null
win32=""
if [ -f build/win32/build.ninja ]; then
  cmake --build --preset win32 -j 4 --target corvell_hash_many_host >/dev/null
  win32=build/win32/bin/corvell_hash_many_host.exe
  # shellcheck source=wine-env.sh
  . scripts/wine-env.sh
fi
for run in $(seq 1 "$runs"); do
  echo "== run $run of $runs"
  build/native/bench/corvell_hash_many_bench --benchmark_min_time=0.5 \
    --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true 2>/dev/null |
    sed -n '/^SHA-1 of/,$p'
  if [ -n "$win32" ]; then
    echo
    wine "$win32" </dev/null 2>/dev/null | tr -d '\r'
  fi
done
