#!/usr/bin/env bash
# Builds the libFuzzer targets of the portable cores (the fuzz preset: clang,
# ASan, UBSan) and runs each of them for the given number of seconds, all at
# once, then prints how many inputs each one executed.
#
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target ...]
#
# Each target starts from its seeds in tests/fuzz/corpus/<target>/ and from
# what earlier runs found, kept in build/fuzz/corpus/<target>/. A crash, a
# failed check, a sanitizer report, a leak or a hang makes the script fail;
# the input that caused it is written to build/fuzz/artifacts/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

seconds="${1:-60}"
shift || true
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(fuzz_text_round_trip fuzz_hex_cipher_text fuzz_des_vs_openssl fuzz_sha1_vs_openssl
    fuzz_c_api fuzz_cli_records fuzz_cli_io fuzz_batch fuzz_hash_many)
fi

cmake --preset fuzz >/dev/null
# Quiet when it builds; the whole build log when it does not.
build_log="$(mktemp)"
if ! cmake --build --preset fuzz -j "$(nproc)" >"$build_log" 2>&1; then
  cat "$build_log" >&2
  rm -f "$build_log"
  echo "fuzz: the fuzz targets did not build" >&2
  exit 1
fi
rm -f "$build_log"

out="build/fuzz"
mkdir -p "$out/artifacts" "$out/logs"

# Longer inputs for SHA-1, so that texts span many blocks and the pieces they
# are fed in cross block edges; shorter ones for DES, where what varies most
# usefully is the key.
max_len() {
  case "$1" in
    fuzz_sha1_vs_openssl) echo 12288 ;;
    fuzz_des_vs_openssl) echo 256 ;;
    *) echo 4096 ;;
  esac
}

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t"
  "$out/tests/fuzz/$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$(max_len "$t")" -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$t-" \
    "$out/corpus/$t" "tests/fuzz/corpus/$t" \
    >"$out/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
printf '%-24s %12s %8s %8s %s\n' target executions seconds corpus result
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  log="$out/logs/$t.log"
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; failed=1; fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  took="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)"
  corpus="$(find "$out/corpus/$t" -type f | wc -l)"
  printf '%-24s %12s %8s %8s %s\n' "$t" "${runs:-?}" "${took:-?}" "$corpus" "$result"
done

if [ "$failed" -ne 0 ]; then
  for t in "${targets[@]}"; do
    if ! grep -q '^Done [0-9]* runs' "$out/logs/$t.log"; then
      echo "== $t ($out/logs/$t.log)" >&2
      # From the start of the report, or the end of the log without one.
      first="$(grep -n -m1 -E 'ERROR: |check failed|runtime error|deadly signal' \
        "$out/logs/$t.log" | cut -d: -f1)"
      if [ -n "$first" ]; then
        sed -n "${first},$((first + 30))p" "$out/logs/$t.log" >&2
      else
        tail -n 30 "$out/logs/$t.log" >&2
      fi
    fi
  done
  ls "$out"/artifacts/ >&2 || true
  exit 1
fi
