#!/usr/bin/env bash
# Benchmarks the C library and the Python package and writes the figures as
# Markdown beside their goals:
#   - each function of libcorvell.so.1, called through the shared library,
#     beside the core it wraps (rules::Apply, the same build of the cores),
#     on a 16-character value and on 16 MiB (bench/capi_bench.cpp);
#   - a Python call of corvell.encrypt_hex on a 16-byte value beside
#     hashlib.sha1(value).hexdigest() in the same run, and the same library
#     call through ctypes;
#   - the SQLite migration of examples/migrate_sqlite.py, 100,000 rows.
#
#   scripts/bench-capi.sh [OUTPUT.md]     appends to OUTPUT.md when given
#                                         (scripts/bench.sh does), else
#                                         writes build/bench/capi.md
#
# CORVELL_BENCH_ROUNDS (default 2) scales how long it measures; every figure
# is the fastest of its runs, on both sides alike.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
work="$root/build/bench"
mkdir -p "$work"
out_md="${1:-}"
rounds="${CORVELL_BENCH_ROUNDS:-2}"
python="${CORVELL_PYTHON:-/usr/bin/python3}"
[ -x "$python" ] || python="$(command -v python3)"

echo "== building the C library, its benchmark and the Python package"
cmake --preset native >/dev/null
cmake --build --preset native --target corvell_c corvell_capi_bench
python/build-package.sh build/native "$work/python"

echo "== the C library beside the core it wraps"
build/native/bench/corvell_capi_bench --rounds=$((20 * rounds)) --summary="$work/capi.txt" |
  tee "$work/capi.log"
echo "== Python and SQLite"
PYTHONPATH="$work/python" PYTHONDONTWRITEBYTECODE=1 \
  "$python" scripts/bench-capi.py build/native/src/CApi/libcorvell.so.1 $((3 * rounds)) |
  tee "$work/capi-python.txt"

section="$(awk -v date="$(date -u '+%Y-%m-%d %H:%M UTC')" \
    -v cpu="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')" \
    -v pyver="$("$python" -c 'import platform; print(platform.python_version())')" '
  FILENAME ~ /capi.txt$/ { capi[$1] = $2; core[$1] = $3; bytes[$1] = $4; next }
  { py[$1] = $2 }
  function figure(seconds, n) {
    return n >= 1048576 ? sprintf("%.0f MB/s", n / seconds / 1e6) : sprintf("%.1f ns", seconds * 1e9)
  }
  END {
    print ""
    print "## The C library and the Python package"
    print ""
    printf "Measured %s on %s by `scripts/bench-capi.sh`; Python %s. The C library\n", date, cpu, pyver
    print "rows call each function through libcorvell.so.1 and set it beside rules::Apply, the core it"
    print "wraps, from the same build of the cores; the fastest of many alternating rounds counts on"
    print "both sides. MB = 10^6 bytes of input."
    print ""
    print "| case | C library | core | ratio | goal | |"
    print "|---|---|---|---|---|---|"
    n = split("encrypt_hex/16 decrypt_hex/16 encrypt/16 hash/16 encrypt_hex/16777216 decrypt_hex/16777216 encrypt/16777216 hash/16777216", names, " ")
    for (i = 1; i <= n; i++) {
      k = names[i]
      if (!(k in capi)) continue
      r = capi[k] / core[k]
      label = k; sub("/16$", ", 16 characters", label); sub("/16777216$", ", 16 MiB", label)
      printf "| %s | %s | %s | %.3fx | <= 1.05x | %s |\n", label, figure(capi[k], bytes[k]), figure(core[k], bytes[k]), r, (r <= 1.05 ? "met" : "missed")
    }
    print ""
    print "| Python call on a 16-byte value | time | `hashlib.sha1(value).hexdigest()` | ratio | goal | |"
    print "|---|---|---|---|---|---|"
    h = py["python_sha1_hexdigest"]
    r = py["python_encrypt_hex"] / h
    printf "| `corvell.encrypt_hex` (the package: C extension) | %.0f ns | %.0f ns | %.2fx | <= 2x | %s |\n", py["python_encrypt_hex"] * 1e9, h * 1e9, r, (r <= 2 ? "met" : "missed")
    r = py["python_ctypes_encrypt_hex"] / h
    printf "| the same library call through ctypes (not used) | %.0f ns | %.0f ns | %.2fx | | |\n", py["python_ctypes_encrypt_hex"] * 1e9, h * 1e9, r
    print ""
    print "| SQLite migration (examples/migrate_sqlite.py), 100,000 rows in one transaction | rows/s | goal | |"
    print "|---|---|---|---|"
    printf "| fastest run | %d | >= 100,000 | %s |\n", py["sqlite_rows_per_second_best"], (py["sqlite_rows_per_second_best"] >= 100000 ? "met" : "missed")
    printf "| slowest run | %d | >= 100,000 | %s |\n", py["sqlite_rows_per_second_slowest"], (py["sqlite_rows_per_second_slowest"] >= 100000 ? "met" : "missed")
  }
' "$work/capi.txt" "$work/capi-python.txt")"

if [ -n "$out_md" ]; then
  printf '%s\n' "$section" >> "$out_md"
else
  printf '%s\n' "$section" > "$work/capi.md"
  echo "== summary ($work/capi.md)"
  cat "$work/capi.md"
fi
