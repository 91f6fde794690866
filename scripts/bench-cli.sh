#!/usr/bin/env bash
# The corvell tool's benchmark: records per second with --lines and -z, and
# whole-text throughput and peak resident memory beside the library's own
# throughput, measured in the same run; and the many-values calls of the C
# library and the Python package beside one call per value in the same run.
# Writes a Markdown table.
#
#   scripts/bench-cli.sh [OUTPUT.md]      default: build/bench/cli.md
#
# Records: CORVELL_BENCH_CLI_VALUES values (default 10,000,000) of 16 to 40
# characters (letters, digits and a few signs, the same every run), through
# encrypt-hex, decrypt-hex of its answers and hash. Many values: 1,000,000
# values of 16 characters under one key through corvell_many (encrypt-hex)
# and corvell.Key.encrypt_hex_many, beside corvell_encrypt_hex and
# corvell.encrypt_hex called once per value. Whole text: a file of CORVELL_BENCH_CLI_MB MiB (default
# 1024) through hash and encrypt-hex, output to /dev/null, so that the
# figure is the tool's and not the disk's; the file is read from the page
# cache. The library's figure is a loop in one process over a 16 MiB text
# in memory with the same core functions (EncryptTextHexWithKey, the TSHA1
# engine). Peak memory is the resident set's high-water mark of the tool's
# process. Each figure is the best of CORVELL_BENCH_CLI_RUNS runs (default
# 5). The tool is one thread: pin it to a core with taskset for steadier
# figures. The generated files live in a temporary directory that goes at
# the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
out_md="${1:-$root/build/bench/cli.md}"
runs="${CORVELL_BENCH_CLI_RUNS:-5}"
megabytes="${CORVELL_BENCH_CLI_MB:-1024}"
values="${CORVELL_BENCH_CLI_VALUES:-10000000}"
mkdir -p "$(dirname "$out_md")"

echo "== building the native tool and the core library"
cmake --preset native >/dev/null
cmake --build --preset native --target corvell corvell_core corvell_c >/dev/null
tool="$root/build/native/tools/corvell/corvell"
core_lib="$(find "$root/build/native" -maxdepth 1 -name 'libcorvell_core.a' | head -n 1)"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The library's own throughput, in-process: the same core functions over a
# text in memory, built with the native tree's compiler and flags.
cat > "$tmp/library_loop.cpp" <<'EOF'
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DES/des_text.h"
#include "SHA1/hash_text.h"
#include "SHA1/sha1.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::size_t size = std::size_t{16} << 20;
  std::vector<std::uint8_t> text(size);
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<std::uint8_t>('a' + i * 7 % 26);
  std::vector<char> hex(2 * size);
  const std::uint8_t key[] = {'k', 'e', 'y'};
  double best_hex = 1e9, best_hash = 1e9;
  unsigned sink = 0;
  for (int run = 0; run < runs; ++run) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < 8; ++i) {
      corvell::des::EncryptTextHexWithKey(key, sizeof key, text.data(), size, hex.data());
      sink += static_cast<unsigned char>(hex[i]);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count() / 8;
    if (seconds < best_hex) best_hex = seconds;
    start = Clock::now();
    corvell::sha1::TSHA1 engine;
    engine.Reset();
    for (int i = 0; i < 16; ++i) corvell::sha1::UpdateText(engine, text.data(), size);
    engine.Finish();
    char digits[corvell::sha1::kHexDigits];
    engine.HexDigest(digits);
    sink += static_cast<unsigned char>(digits[0]);
    seconds = std::chrono::duration<double>(Clock::now() - start).count() / 16;
    if (seconds < best_hash) best_hash = seconds;
  }
  std::printf("encrypt-hex %.1f\nhash %.1f\n", size / best_hex / 1e6, size / best_hash / 1e6);
  return sink == 1 ? 1 : 0;
}
EOF
flags="$(sed -n 's/^CMAKE_CXX_FLAGS_RELWITHDEBINFO:STRING=//p' build/native/CMakeCache.txt)"
# shellcheck disable=SC2086
c++ -std=c++17 $flags -I src -I include "$tmp/library_loop.cpp" "$core_lib" -o "$tmp/library_loop"

# The C library's many-values call beside one call per value, in-process.
cat > "$tmp/many_loop.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "corvell_c.h"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 5;
  const size_t count = 1000000;
  char *texts = malloc(16 * count);
  corvell_value *values = malloc(count * sizeof *values);
  corvell_result *results = malloc(count * sizeof *results);
  corvell_key *key;
  size_t i, size, length;
  char *out, one[64];
  double best_many = 1e9, best_single = 1e9;
  int run;
  for (i = 0; i < 16 * count; ++i) texts[i] = (char)('a' + (i * 7 + i / 16) % 26);
  for (i = 0; i < count; ++i) {
    values[i].data = texts + 16 * i;
    values[i].length = 16;
  }
  size = corvell_many_size(CORVELL_OP_ENCRYPT_HEX, values, count, 0);
  out = malloc(size);
  for (run = 0; run < runs; ++run) {
    double start = now(), t;
    corvell_key_create("key", 3, &key);
    if (corvell_many(key, CORVELL_OP_ENCRYPT_HEX, values, count, 0, 0, out, size, results) != CORVELL_OK)
      return 1;
    corvell_key_destroy(key);
    t = now() - start;
    if (t < best_many) best_many = t;
    start = now();
    for (i = 0; i < count; ++i) corvell_encrypt_hex(texts + 16 * i, 16, "key", 3, one, sizeof one, &length);
    t = now() - start;
    if (t < best_single) best_single = t;
  }
  printf("many %.0f\nsingle %.0f\n", count / best_many, count / best_single);
  return out[0] == 'x';
}
EOF
cc -O2 -I include "$tmp/many_loop.c" -L "$root/build/native/src/CApi" -lcorvell \
   -Wl,-rpath,"$root/build/native/src/CApi" -o "$tmp/many_loop"

echo "== generating the inputs in $tmp"
perl -e '
  srand(12);
  my @c = ("a".."z", "A".."Z", "0".."9", " ", ".", "-", "_", "@");
  for (1 .. '"$values"') {
    my $n = 16 + int(rand(25));
    print join("", map { $c[int(rand(@c))] } 1 .. $n), "\n";
  }' > "$tmp/values.txt"
tr '\n' '\0' < "$tmp/values.txt" > "$tmp/values.z"
export CORVELL_KEY=key
"$tool" encrypt-hex --lines -i "$tmp/values.txt" -o "$tmp/cipher.txt"
"$tool" encrypt-hex -z -i "$tmp/values.z" -o "$tmp/cipher.z"
"$tool" decrypt-hex --lines -i "$tmp/cipher.txt" -o "$tmp/back.txt"
cmp -s "$tmp/back.txt" "$tmp/values.txt" || { echo "bench-cli: the values did not come back" >&2; exit 1; }
# Random bytes, but for the last: a text that ends in NUL is refused.
{ head -c $(((1 << 20) - 1)) /dev/urandom; printf 'x'; } > "$tmp/block"
for _ in $(seq 1 "$megabytes"); do cat "$tmp/block"; done > "$tmp/big.bin"
head -c $((64 << 20)) "$tmp/big.bin" > "$tmp/mid.bin"

# seconds COMMAND...: the best wall time of $runs runs.
seconds() {
  local best="" start end t
  for _ in $(seq 1 "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null || { echo "bench-cli: failed: $*" >&2; exit 1; }
    end=$(date +%s%N)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.4f", ns / 1e9 }'
}

# peak_kib COMMAND...: the resident set's high-water mark, in KiB.
peak_kib() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1
  else
    python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
  fi
}

echo "== many values: the C library and the Python package"
many="$("$tmp/many_loop" "$runs")"
c_many=$(echo "$many" | awk '$1 == "many" { print $2 }')
c_single=$(echo "$many" | awk '$1 == "single" { print $2 }')
"$root/python/build-package.sh" "$root/build/native" "$tmp/python" >/dev/null
python_many="$(PYTHONPATH="$tmp/python" python3 - "$runs" <<'EOF'
import sys, time
import corvell
runs = int(sys.argv[1])
values = [b"%016d" % (i * 7919) for i in range(1000000)]
best_many = best_single = 1e9
for _ in range(runs):
    start = time.perf_counter()
    corvell.Key(b"key").encrypt_hex_many(values)
    best_many = min(best_many, time.perf_counter() - start)
    start = time.perf_counter()
    for v in values:
        corvell.encrypt_hex(v, b"key")
    best_single = min(best_single, time.perf_counter() - start)
print(f"many {len(values) / best_many:.0f}")
print(f"single {len(values) / best_single:.0f}")
EOF
)"
py_many=$(echo "$python_many" | awk '$1 == "many" { print $2 }')
py_single=$(echo "$python_many" | awk '$1 == "single" { print $2 }')

echo "== records"
enc_lines=$(seconds "$tool" encrypt-hex --lines -i "$tmp/values.txt" -o /dev/null)
dec_lines=$(seconds "$tool" decrypt-hex --lines -i "$tmp/cipher.txt" -o /dev/null)
enc_z=$(seconds "$tool" encrypt-hex -z -i "$tmp/values.z" -o /dev/null)
dec_z=$(seconds "$tool" decrypt-hex -z -i "$tmp/cipher.z" -o /dev/null)
hash_lines=$(seconds "$tool" hash --lines -i "$tmp/values.txt" -o /dev/null)

echo "== whole text, $megabytes MiB"
library="$("$tmp/library_loop" "$runs")"
lib_hex=$(echo "$library" | awk '$1 == "encrypt-hex" { print $2 }')
lib_hash=$(echo "$library" | awk '$1 == "hash" { print $2 }')
big_bytes=$(stat -c %s "$tmp/big.bin")
cat "$tmp/big.bin" > /dev/null   # into the page cache
hash_big=$(seconds "$tool" hash -i "$tmp/big.bin")
hex_big=$(seconds "$tool" encrypt-hex -i "$tmp/big.bin" -o /dev/null)
rss_hash_big=$(peak_kib "$tool" hash -i "$tmp/big.bin")
rss_hex_big=$(peak_kib "$tool" encrypt-hex -i "$tmp/big.bin" -o /dev/null)
rss_hash_mid=$(peak_kib "$tool" hash -i "$tmp/mid.bin")
rss_hex_mid=$(peak_kib "$tool" encrypt-hex -i "$tmp/mid.bin" -o /dev/null)
rss_lines=$(peak_kib "$tool" encrypt-hex --lines -i "$tmp/values.txt" -o /dev/null)

cpu="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
awk -v date="$(date -u '+%Y-%m-%d %H:%M UTC')" -v cpu="$cpu" -v runs="$runs" -v mib="$megabytes" \
    -v enc_lines="$enc_lines" -v dec_lines="$dec_lines" -v enc_z="$enc_z" -v dec_z="$dec_z" \
    -v hash_lines="$hash_lines" -v lib_hex="$lib_hex" -v lib_hash="$lib_hash" \
    -v bytes="$big_bytes" -v hash_big="$hash_big" -v hex_big="$hex_big" \
    -v rss_hash_big="$rss_hash_big" -v rss_hex_big="$rss_hex_big" \
    -v rss_hash_mid="$rss_hash_mid" -v rss_hex_mid="$rss_hex_mid" -v rss_lines="$rss_lines" \
    -v values="$values" -v c_many="$c_many" -v c_single="$c_single" \
    -v py_many="$py_many" -v py_single="$py_single" '
  function rate(seconds) { return values / seconds }
  function records(label, seconds, goal,   r) {
    r = rate(seconds)
    printf "| %s | %.0f values/s | >= %d | %s |\n", label, r, goal, (r >= goal ? "met" : "missed")
  }
  function whole(label, seconds, library,   mbs, ratio) {
    mbs = bytes / seconds / 1e6
    ratio = mbs / library
    printf "| %s | %.0f MB/s | %.0f MB/s | %.0f%% | >= 90%% | %s |\n", label, mbs, library, 100 * ratio, (ratio >= 0.9 ? "met" : "missed")
  }
  function many(label, r, single, goal) {
    printf "| %s | %.0f values/s | %.0f values/s | %.1fx | >= %d | %s |\n", label, r, single, r / single, goal, (r >= goal ? "met" : "missed")
  }
  function memory(label, kib) {
    printf "| %s | %.1f MiB | < 16 MiB | %s |\n", label, kib / 1024, (kib < 16384 ? "met" : "missed")
  }
  BEGIN {
    print "## The corvell tool"
    print ""
    printf "Measured %s on %s by `scripts/bench-cli.sh` (best of %d runs; the tool is one thread).\n", date, cpu, runs
    print ""
    printf "| records: %d values of 16-40 characters, one key | speed | goal | |\n", values
    print "|---|---|---|---|"
    records("encrypt-hex --lines", enc_lines, 10000000)
    records("decrypt-hex --lines", dec_lines, 10000000)
    records("encrypt-hex -z", enc_z, 10000000)
    records("decrypt-hex -z", dec_z, 10000000)
    records("hash --lines", hash_lines, 25000000)
    print ""
    print "| many values: 1,000,000 of 16 characters, encrypt-hex, one key | many-values call | one call per value, same run | ratio | goal | |"
    print "|---|---|---|---|---|---|"
    many("C library: corvell_many", c_many, c_single, 15000000)
    many("Python: Key.encrypt_hex_many", py_many, py_single, 8000000)
    print ""
    printf "| whole text, %d MiB file, output to /dev/null | tool | library, in-process | tool / library | goal | |\n", mib
    print "|---|---|---|---|---|---|"
    whole("hash", hash_big, lib_hash)
    whole("encrypt-hex", hex_big, lib_hex)
    print ""
    print "| peak resident memory | | goal | |"
    print "|---|---|---|---|"
    memory(sprintf("hash of %d MiB", mib), rss_hash_big)
    memory(sprintf("encrypt-hex of %d MiB", mib), rss_hex_big)
    memory("hash of 64 MiB", rss_hash_mid)
    memory("encrypt-hex of 64 MiB", rss_hex_mid)
    printf "| encrypt-hex --lines of the %d values | %.1f MiB | | |\n", values, rss_lines / 1024
    print ""
    print "MB = 10^6 bytes of input. The library column runs EncryptTextHexWithKey on a 16 MiB text and feeds"
    print "the TSHA1 engine 16 MiB at a time, in one process, from memory; the tool reads its file in place,"
    print "a mapped window of 4 MiB at a time, converts it in pieces of 64 KiB and writes to /dev/null."
  }' > "$out_md"

echo "== summary ($out_md)"
cat "$out_md"
