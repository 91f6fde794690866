#!/usr/bin/env bash
# The DES code that valgrind's processor model cannot run (AVX-512), checked
# in its machine code instead: the 512-bit bitsliced batch and the
# bit-gather key schedule address memory with no index register (a table
# indexed by a secret needs one, or an address computed from it), and the
# gather schedule addresses only its constant indexes and its two
# arguments. The table path must show indexed loads, so that the check is
# seen to find them.
#
#   tests/native/check-secret-free-code.sh LIBCORVELL_CORE.a [OBJDUMP]
set -euo pipefail
lib="$1"
objdump="${2:-objdump}"
listing="$("$objdump" -d --no-show-raw-insn --demangle "$lib")"

# The instructions of the functions whose demangled names match $1, with
# the padding nops left out.
body() {
  awk -v pattern="$1" '
    /^[0-9a-f]+ <.*>:$/ { inside = ($0 ~ pattern); next }
    /^$/ { inside = 0 }
    inside && !/nop/ { print }' <<<"$listing"
}

indexed() { grep -E '\(%[a-z0-9]*,%[a-z0-9]+,[1248]\)' || true; }

failures=0
check() {  # name pattern
  local code found
  code="$(body "$2")"
  if [ -z "$code" ]; then
    echo "FAIL: $1: no such function in $lib"; failures=$((failures + 1)); return
  fi
  found="$(indexed <<<"$code")"
  if [ -n "$found" ]; then
    echo "FAIL: $1 addresses memory with an index register:"; echo "$found"
    failures=$((failures + 1))
  else
    echo "ok: $1: no index register in $(wc -l <<<"$code") instructions"
  fi
}

check "512-bit bitsliced batch" 'bitslice::kernel::CryptBatchAvx512'
check "bit-gather key schedule" 'ScheduleBitalg'

# The gather schedule's bases: its constant indexes (rip), the key (rsi)
# and the round keys (rdx) as the calling convention passes them.
others="$(body 'ScheduleBitalg' | grep -oE '\(%[a-z0-9]+\)' | grep -vE '\((%rip|%rsi|%rdx)\)' || true)"
if [ -n "$others" ]; then
  echo "FAIL: bit-gather key schedule addresses memory through other registers:"; echo "$others"
  failures=$((failures + 1))
else
  echo "ok: bit-gather key schedule: only its indexes, the key and the round keys"
fi

# Both forms of the table path (IP and IP^-1 as word exchanges or with
# GFNI), each of which looks up its S-boxes by the data.
for form in WordPath GfniPath; do
  if [ -z "$(body "$form::Transform<" | indexed)" ]; then
    echo "FAIL: table path ($form): no indexed load found; the check would miss one"
    failures=$((failures + 1))
  else
    echo "ok: table path ($form): indexed loads are seen"
  fi
done
exit $((failures > 0))
