#!/usr/bin/env bash
# The bitsliced DES batches of the native and the 32-bit build side by side
# (bench/bench_batches.h): the two run in turns on one core, TURNS times,
# each path keeps its fastest figure, and the 32-bit one over the native
# one is printed per path. Turns and the fastest figures, because the
# machine's other work moves single runs by a third and more.
#
#   CORE=9 TURNS=10 bash scripts/bench-batches.sh   (after the native and
#                                                    win32 builds)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
native="$root/build/native/bench/corvell_bench"
host="$root/build/win32/bin/corvell_stage_host.exe"
core="${CORE:-9}"
turns="${TURNS:-10}"
[ -x "$native" ] || { echo "bench-batches: build the native preset first" >&2; exit 1; }
[ -f "$host" ] || { echo "bench-batches: build the win32 preset first" >&2; exit 1; }
# shellcheck source=wine-env.sh
. "$root/scripts/wine-env.sh"

runs="$(mktemp)"
trap 'rm -f "$runs"' EXIT
for _ in $(seq "$turns"); do
  taskset -c "$core" "$native" --corvell_batches_only | sed -n 's/^batch /native\t/p' >> "$runs"
  taskset -c "$core" wine "$host" --batches | tr -d '\r' | sed -n 's/^batch /32-bit\t/p' >> "$runs"
done
awk -F'\t' -v turns="$turns" -v core="$core" '
  { split($2, part, ": "); path = part[1]; speed = part[2] + 0
    if (speed > best[$1, path]) best[$1, path] = speed
    if (!(path in seen)) { seen[path] = 1; order[++paths] = path } }
  END {
    printf "fastest of %d turns on core %d (MB/s)\n", turns, core
    printf "%-34s %9s %9s %8s\n", "path", "native", "32-bit", "32/64"
    for (i = 1; i <= paths; ++i) {
      p = order[i]
      ratio = best["native", p] > 0 ? best["32-bit", p] / best["native", p] : 0
      printf "%-34s %9.0f %9.0f %7.2fx\n", p, best["native", p], best["32-bit", p], ratio
    }
  }' "$runs"
