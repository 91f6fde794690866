#!/usr/bin/env bash
# Tests of the corvell command-line tool: exit statuses and messages, where
# the key comes from, the strict and lenient readings, records (--lines,
# -z) with their endings, markers and rejects, streaming to a co-process,
# bounded memory, closed descriptors, output files, the terminal, and round
# trips.
#
#   cli-test.sh TOOL            the native tool
#   cli-test.sh --wine TOOL     corvell.exe, run under Wine
#
# Known answers: DES from OpenSSL (des-ecb, no padding, over the NUL-padded
# text), SHA-1 from OpenSSL, cut to 30 digits. Every run of the tool is in
# a session of its own (setsid), with no controlling terminal: a case that
# would ask for a key must not find the terminal of whoever runs the tests.
set -uo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
runner=()
wine=0
if [ "${1:-}" = "--wine" ]; then
  shift
  # shellcheck source=../../scripts/wine-env.sh
  . "$root/scripts/wine-env.sh"
  runner=(wine)
  wine=1
fi
tool="${1:?usage: cli-test.sh [--wine] TOOL}"
case "$tool" in /*) ;; *) tool="$PWD/$tool" ;; esac
if [ ! -x "$tool" ]; then
  echo "cli-test: no tool at $tool" >&2
  exit 1
fi
session=()
command -v setsid >/dev/null && session=(setsid -w)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

passed=0
failed=0
skipped=0

hex() { od -An -v -tx1 | tr -d ' \n' | tr a-f A-F; }
# Writes the bytes of a printf %b format into a file.
mk() { printf '%b' "$2" > "$1"; }
skip() {
  echo "skip $1"
  skipped=$((skipped + 1))
}

# The tool as a command, for pipelines: CORVELL_KEY as the caller set it.
corvell() { ${session[@]+"${session[@]}"} ${runner[@]+"${runner[@]}"} "$tool" "$@"; }

# run [VAR=value | <FILE]... -- ARG...: runs the tool with CORVELL_KEY unset
# unless given, standard input from /dev/null unless <FILE; leaves rc, the
# standard output as hex in $out and the standard error in err.txt.
run() {
  local envs=() input=/dev/null
  while [ "$1" != "--" ]; do
    case "$1" in
      "<"*) input="${1#<}" ;;
      *) envs+=("$1") ;;
    esac
    shift
  done
  shift
  env -u CORVELL_KEY ${envs[@]+"${envs[@]}"} ${session[@]+"${session[@]}"} \
    ${runner[@]+"${runner[@]}"} "$tool" "$@" <"$input" >out.bin 2>err.txt
  rc=$?
  out="$(hex < out.bin)"
}

report() {  # report NAME PROBLEM...
  local name="$1"
  shift
  if [ $# -eq 0 ]; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
    local problem
    for problem in "$@"; do echo "       $problem"; done
  fi
}

# verdict NAME PROBLEM COMMAND...: passes when COMMAND succeeds, else fails
# with PROBLEM.
verdict() {
  local name="$1" problem="$2"
  shift 2
  if "$@"; then report "$name"; else report "$name" "$problem"; fi
}

# all_of CMD '&&' CMD ...: true when every command is, so that a verdict can
# hold several conditions (a plain && after verdict would leave all but the
# first unchecked). A command may start with ! to negate it.
all_of() {
  local cmd=()
  while :; do
    if [ $# -eq 0 ] || [ "$1" = "&&" ]; then
      if [ "${cmd[0]}" = "!" ]; then
        ! "${cmd[@]:1}" || return 1
      else
        "${cmd[@]}" || return 1
      fi
      [ $# -eq 0 ] && return 0
      cmd=()
    else
      cmd+=("$1")
    fi
    shift
  done
}

# check NAME RC STDOUT STDERR [VAR=value | <FILE]... -- ARG...
#   STDOUT: hex:DIGITS exact bytes, !hex:DIGITS anything but those bytes,
#           * anything, else a printf %b format of the exact bytes.
#   STDERR: "" nothing, ~TEXT contains TEXT, * anything, else a printf %b
#           format of the exact text.
check() {
  local name="$1" want_rc="$2" want_out="$3" want_err="$4"
  shift 4
  run "$@"
  local problems=() err
  err="$(cat err.txt; echo .)"
  err="${err%.}"
  [ "$rc" = "$want_rc" ] || problems+=("exit status $rc, want $want_rc")
  case "$want_out" in
    "*") ;;
    hex:*) [ "$out" = "${want_out#hex:}" ] || problems+=("stdout $out, want ${want_out#hex:}") ;;
    "!hex:"*) [ "$out" != "${want_out#!hex:}" ] || problems+=("stdout is $out, want other bytes") ;;
    *)
      local want_hex
      want_hex="$(printf '%b' "$want_out" | hex)"
      [ "$out" = "$want_hex" ] || problems+=("stdout $out, want $want_hex")
      ;;
  esac
  case "$want_err" in
    "*") ;;
    "~"*) [[ "$err" == *"${want_err#\~}"* ]] || problems+=("stderr '$err' lacks '${want_err#\~}'") ;;
    *)
      local want_text
      want_text="$(printf '%b.' "$want_err")"
      want_text="${want_text%.}"
      [ "$err" = "$want_text" ] || problems+=("stderr '$err', want '$want_text'")
      ;;
  esac
  report "$name" ${problems[@]+"${problems[@]}"}
}

# same_file NAME FILE PRINTF-FORMAT: FILE holds exactly those bytes.
same_file() {
  local want got
  want="$(printf '%b' "$3" | hex)"
  got="$( [ -e "$2" ] && hex < "$2" || echo '(no file)')"
  if [ "$got" = "$want" ]; then report "$1"; else report "$1" "$2: $got, want $want"; fi
}

# corvell.exe stands alone: it imports nothing but Windows' own DLLs.
if [ "$wine" = 1 ]; then
  if command -v i686-w64-mingw32-objdump >/dev/null; then
    imports="$(i686-w64-mingw32-objdump -p "$tool" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | paste -sd ' ')"
    verdict "corvell.exe imports only KERNEL32 and msvcrt" "it imports: $imports" \
      [ "$imports" = "KERNEL32.dll msvcrt.dll" ]
  else
    skip "the import table of corvell.exe (no i686-w64-mingw32-objdump)"
  fi
fi

# -------------------------------------------------------------- inputs
mk key.plain 'key'
mk key.nl 'key\n'
mk key.crlf 'key\r\n'
mk key.nlnl 'key\n\n'
mk key.long '12345678XYZ'
mk key.8 '12345678'
mk key.parity 'kdx'            # "key" with the lowest bit of two bytes flipped
mk key.nul8 '\0\0\0\0\0\0\0\0'
mk key.empty ''
mk key.bin '\xff\x80\x01\xfe\x7f'

mk t.empty ''
mk t.a 'a'
mk t.anulb 'a\0b'
mk t.anul 'a\0'
mk t.nul '\0'
mk t.abc 'abc'
mk t.hello 'Hello, World!'
mk t.8 'abcdefgh'
mk t.9 'abcdefghi'
mk t.twice 'abcdefghabcdefgh'
mk t.newlines 'line one\nline two\n'
mk t.fips 'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq'
all=""
for i in $(seq 0 255); do all+="$(printf '\\x%02x' "$i")"; done
mk t.all "${all}x"             # every byte value; the last is not NUL

HELLO=DEDB143C0E2D3DCD00ACD55E1FCFD508   # "Hello, World!" under "key"
NULBLOCK=5BA9E447F34A3EE7                # eight NULs under "key"
ABC=C44C70EADC715A3D                     # "abc" under "key"
mk c.hello "$(printf '%s' "$HELLO" | sed 's/../\\x&/g')"
mk c.hello3 "$(printf '%s' "$HELLO" | sed 's/../\\x&/g')\x01\x02\x03"
mk c.short '\x01\x02\x03\x04\x05'
PARTIAL="Error: the cipher text does not end on a whole block"

# -------------------------------------------------------------- the key
check "encrypt-hex, key from CORVELL_KEY" 0 "$HELLO\n" "" CORVELL_KEY=key -- encrypt-hex 'Hello, World!'
check "-n leaves out the newline" 0 "$HELLO" "" CORVELL_KEY=key -- encrypt-hex -n 'Hello, World!'
check "key file, bytes as they are" 0 "$HELLO\n" "" -- encrypt-hex --key-file key.plain 'Hello, World!'
check "key file, one \\n dropped" 0 "$HELLO\n" "" -- encrypt-hex --key-file key.nl 'Hello, World!'
check "key file, one \\r\\n dropped" 0 "$HELLO\n" "" -- encrypt-hex --key-file key.crlf 'Hello, World!'
check "key file, only one \\n dropped" 0 "D14B78AFFF9F1913776CA2F28752BB40\n" "" -- encrypt-hex --key-file key.nlnl 'Hello, World!'
check "--key-file=FILE form" 0 "$HELLO\n" "" -- encrypt-hex --key-file=key.nl 'Hello, World!'
check "key file wins over CORVELL_KEY" 0 "$HELLO\n" "" CORVELL_KEY=other -- encrypt-hex --key-file key.plain 'Hello, World!'
check "CORVELL_KEY taken as it is" 0 "D14B78AFFF9F1913776CA2F28752BB40\n" "" CORVELL_KEY=$'key\n' -- encrypt-hex 'Hello, World!'
check "only 8 key bytes count" 0 "2C8369311A2E38FA\n" "~only its first 8 count" -- encrypt-hex --key-file key.long abc
check "8-byte key" 0 "2C8369311A2E38FA\n" "" -- encrypt-hex --key-file key.8 abc
check "key parity bits ignored" 0 "$HELLO\n" "" -- encrypt-hex --key-file key.parity 'Hello, World!'
check "NUL key, text a" 0 "841BD8A42931FCF5\n" "" -- encrypt-hex --key-file key.nul8 -i t.a
check "NUL key, text a NUL b" 0 "192C155430933E8F\n" "" -- encrypt-hex --key-file key.nul8 -i t.anulb
check "empty key file is the NUL key, with a warning" 0 "841BD8A42931FCF5\n" \
  "corvell: warning: the key file key.empty is empty: the key is 8 NUL bytes\n" -- encrypt-hex --key-file key.empty a
check "empty CORVELL_KEY is the NUL key, with a warning" 0 "841BD8A42931FCF5\n" \
  "corvell: warning: CORVELL_KEY is empty: the key is 8 NUL bytes\n" CORVELL_KEY= -- encrypt-hex a
# Keys that are legal but most likely a mistake are what they are, with a
# warning: the answers are those of the same key without the warning.
mk key.bom '\xef\xbb\xbfkey'
mk key.longer 'key45678 and more'
mk key.first8 'key45678'
mk key.plain 'key'
# (The mark stays part of the key: the answer is not that of "key".)
check "a key file with a byte-order mark: a warning" 0 \
  "!hex:$(corvell encrypt-hex --key-file key.plain a | hex)" \
  "~starts with a byte-order mark" -- encrypt-hex --key-file key.bom a
check "a key longer than 8 bytes: a warning, the first 8 count" 0 \
  "$(corvell encrypt-hex --key-file key.first8 a)\n" \
  "corvell: warning: the key file key.longer is 17 bytes long: only its first 8 count\n" \
  -- encrypt-hex --key-file key.longer a
check "a key of 8 bytes: no warning" 0 "*" "" -- encrypt-hex --key-file key.first8 a
if [ -w /dev/full ] && [ "$wine" = 0 ]; then
  printf 'old' > o.bin
  "$tool" encrypt-hex --key-file key.longer -o o.bin a 2>/dev/full
  rc=$?
  verdict "a key warning that cannot be written: exit 1, nothing written" "exit status $rc" \
    [ "$rc:$(cat o.bin)" = "1:old" ]
fi
if [ "$wine" = 0 ] && [ -d /proc/self ]; then
  # CORVELL_KEY leaves the environment, and its bytes the memory the
  # process started with, once read: a run held at its input shows it.
  rm -f key.fifo
  mkfifo key.fifo
  CORVELL_KEY=Sekrit99 "$tool" encrypt-hex --lines -i key.fifo > /dev/null 2>&1 &
  pid=$!
  exec 7> key.fifo
  sleep 0.3
  environ="$(tr '\0' '\n' < /proc/$pid/environ)"
  exec 7>&-
  wait "$pid"
  wiped=no
  [ -n "$environ" ] && ! grep -q Sekrit99 <<<"$environ" && wiped=yes
  verdict "CORVELL_KEY is wiped from the environment once read" "the environment still has it" \
    [ "$wiped" = yes ]
  rm -f key.fifo
fi
check "no key and no terminal" 2 "" "~no key" -- encrypt-hex abc
check "no key for decrypt, text on standard input" 2 "" "~no key" "<c.hello" -- decrypt
check "missing key file" 1 "" "~cannot read key file nothere" -- encrypt-hex --key-file nothere abc
check "hash needs no key" 0 "A9993E364706816ABA3E25717850C2\n" "" -- hash abc
check "hash refuses a key file" 2 "" "~hash takes no key" -- hash --key-file key.plain abc

# A key on the command line is refused whatever its form, and the refusal
# does not repeat it.
for form in "--key s3cret" "--key=s3cret" "-k s3cret" "-ks3cret" "--password s3cret"; do
  # shellcheck disable=SC2086
  run CORVELL_KEY=key -- encrypt-hex $form abc
  problems=()
  [ "$rc" = 2 ] || problems+=("exit status $rc, want 2")
  [ -z "$out" ] || problems+=("stdout $out, want nothing")
  grep -q "not accepted" err.txt || problems+=("stderr lacks the reason: $(cat err.txt)")
  grep -q "key-file" err.txt || problems+=("stderr does not point to --key-file")
  ! grep -q s3cret err.txt || problems+=("stderr repeats the key")
  report "key refused on the command line: $form" ${problems[@]+"${problems[@]}"}
done

# -------------------------------------------------------------- encrypt
check "raw encrypt: exactly the 8 cipher bytes" 0 "hex:841BD8A42931FCF5" "" -- encrypt --key-file key.nul8 a
check "raw encrypt: 16 bytes, a zero among them" 0 "hex:$HELLO" "" CORVELL_KEY=key -- encrypt 'Hello, World!'
check "raw encrypt of a NUL inside" 0 "hex:192C155430933E8F" "" -- encrypt --key-file key.nul8 -i t.anulb
check "ECB: equal blocks, equal cipher" 0 "ABB6EF06F554AA31ABB6EF06F554AA31\n" "" CORVELL_KEY=key -- encrypt-hex -i t.twice
check "empty text, hex" 0 "\n" "" CORVELL_KEY=key -- encrypt-hex ''
check "empty file, raw" 0 "" "" CORVELL_KEY=key -- encrypt -i t.empty
check "text from standard input" 0 "$HELLO\n" "" CORVELL_KEY=key "<t.hello" -- encrypt-hex
check "-i - is standard input" 0 "$HELLO\n" "" CORVELL_KEY=key "<t.hello" -- encrypt-hex -i -
check "ends in NUL: raw refused" 1 "" "Error: the last char is NULL char.\n" CORVELL_KEY=key -- encrypt -i t.anul
check "ends in NUL: hex refused" 1 "" "Error: the last char is NULL char.\n" CORVELL_KEY=key -- encrypt-hex -i t.anul
check "a single NUL refused" 1 "" "Error: the last char is NULL char.\n" CORVELL_KEY=key -- encrypt -i t.nul
# Streamed in pieces: a long text that ends in NUL gives nothing of its
# last block, and a long text is the same as its blocks encrypted one by one.
head -c 300003 /dev/zero | tr '\0' 'x' > t.long
{ cat t.long; printf '\0'; } > t.longnul
check "a long text that ends in NUL refused" 1 "*" "Error: the last char is NULL char.\n" CORVELL_KEY=key -- encrypt-hex -n -i t.longnul
verdict "a long refused text: its last block not written" "got $(wc -c < out.bin) digits" \
  [ "$(wc -c < out.bin)" -lt $((2 * 300008)) ]
run CORVELL_KEY=key -- encrypt-hex -n -i t.long
verdict "a long text: every block the same" "got $(head -c 64 out.bin)..." \
  all_of [ "$(wc -c < out.bin)" = 600016 ] '&&' [ "$(fold -w 16 < out.bin | sort -u | wc -l)" = 2 ]

# -------------------------------------------------------------- decrypt
check "decrypt-hex: exactly the text" 0 "Hello, World!" "" CORVELL_KEY=key -- decrypt-hex $HELLO
check "decrypt-hex: small letters" 0 "Hello, World!" "" CORVELL_KEY=key -- decrypt-hex "$(printf '%s' $HELLO | tr A-F a-f)"
check "decrypt-hex: mixed case" 0 "Hello, World!" "" CORVELL_KEY=key -- decrypt-hex dEdB143c0E2D3DCD00aCD55E1FCFD508
check "decrypt-hex: NUL inside kept" 0 "hex:610062" "" -- decrypt-hex --key-file key.nul8 192C155430933E8F
check "decrypt-hex: NULs at the end dropped" 0 "Hello, World!" "" CORVELL_KEY=key -- decrypt-hex $HELLO$NULBLOCK
check "decrypt-hex: NULs inside, between blocks, kept" 0 "Hello, World!\0\0\0\0\0\0\0\0\0\0\0abc" "" \
  CORVELL_KEY=key -- decrypt-hex $HELLO$NULBLOCK$ABC
check "decrypt-hex: only NULs, empty" 0 "" "" CORVELL_KEY=key -- decrypt-hex $NULBLOCK
check "decrypt-hex: empty" 0 "" "" CORVELL_KEY=key -- decrypt-hex ''
# The strict reading: what the DLL would read only in part is refused, and
# nothing is written; --lenient reads as the DLL does, with a warning.
check "decrypt-hex: a digit short refused" 1 "" \
  "$PARTIAL\ncorvell: 15 characters after the last whole block of 16 hex digits; --lenient ignores them, as Corvell.dll does\n" \
  CORVELL_KEY=key -- decrypt-hex DEDB143C0E2D3DCD00ACD55E1FCFD50
check "decrypt-hex: odd last char refused" 1 "" "~$PARTIAL" CORVELL_KEY=key -- decrypt-hex ${HELLO}Z
check "decrypt-hex: one char refused" 1 "" "~$PARTIAL" CORVELL_KEY=key -- decrypt-hex Z
check "decrypt-hex --lenient: odd last char unread" 0 "Hello, World!" \
  "corvell: warning: 1 character after the last whole block of 16 hex digits ignored\n" \
  CORVELL_KEY=key -- decrypt-hex --lenient ${HELLO}Z
check "decrypt-hex --lenient: part block ignored" 0 "Hello, World!" \
  "corvell: warning: 4 characters after the last whole block of 16 hex digits ignored\n" \
  CORVELL_KEY=key -- decrypt-hex --lenient ${HELLO}ABCD
check "decrypt-hex --lenient: a digit short" 0 "Hello, W" "~15 characters" \
  CORVELL_KEY=key -- decrypt-hex --lenient DEDB143C0E2D3DCD00ACD55E1FCFD50
check "decrypt-hex --lenient: one char, empty" 0 "" "~1 character" CORVELL_KEY=key -- decrypt-hex --lenient Z
# The line that encrypt-hex wrote reads back whole.
printf '%s\n' "$HELLO" > h.nl
printf '%s\r\n' "$HELLO" > h.crlf
printf '%s\n\n' "$HELLO" > h.nlnl
check "decrypt-hex: one line ending at the end is the line's" 0 "Hello, World!" "" CORVELL_KEY=key -- decrypt-hex -i h.nl
check "decrypt-hex: one CRLF at the end is the line's" 0 "Hello, World!" "" CORVELL_KEY=key -- decrypt-hex -i h.crlf
check "decrypt-hex: only one line ending" 1 "" "~$PARTIAL" CORVELL_KEY=key -- decrypt-hex -i h.nlnl
check "decrypt-hex --lenient: CRLF is a bad pair, as in the DLL" 1 "" "Error: not a Hex String\n" \
  CORVELL_KEY=key -- decrypt-hex --lenient -i h.crlf
CORVELL_KEY=key corvell encrypt-hex 'Hello, World!' | CORVELL_KEY=key corvell decrypt-hex > o.bin 2>err.txt
same_file "encrypt-hex | decrypt-hex" o.bin 'Hello, World!'
check "decrypt-hex: zz refused" 1 "" "Error: not a Hex String\n" CORVELL_KEY=key -- decrypt-hex zz
check "decrypt-hex: G refused" 1 "" "Error: not a Hex String\n" CORVELL_KEY=key -- decrypt-hex 0G
check "decrypt-hex: blank refused" 1 "" "Error: not a Hex String\n" CORVELL_KEY=key -- decrypt-hex "DEDB143C0E2D3DCD00ACD55E1FCFD5 8"
check "decrypt-hex: sign refused" 1 "" "Error: not a Hex String\n" CORVELL_KEY=key -- decrypt-hex -- +1
check "decrypt-hex: bad pair past the blocks refused" 1 "" "Error: not a Hex String\n" CORVELL_KEY=key -- decrypt-hex --lenient ${HELLO}zz
check "decrypt: exactly the text" 0 "Hello, World!" "" CORVELL_KEY=key -- decrypt -i c.hello
check "decrypt: bytes past the blocks refused" 1 "" \
  "$PARTIAL\ncorvell: 3 bytes after the last whole 8-byte block; --lenient ignores them, as Corvell.dll does\n" \
  CORVELL_KEY=key -- decrypt -i c.hello3
check "decrypt --lenient: bytes past the blocks" 0 "Hello, World!" \
  "corvell: warning: 3 bytes after the last whole 8-byte block ignored\n" CORVELL_KEY=key -- decrypt --lenient -i c.hello3
check "decrypt --lenient: under 8 bytes, empty" 0 "" "~5 bytes" CORVELL_KEY=key -- decrypt --lenient -i c.short
check "decrypt: wrong key, other bytes, no error" 0 "!hex:48656C6C6F2C20576F726C6421" "" CORVELL_KEY=kez -- decrypt -i c.hello
check "--lenient is for decryption only" 2 "" "~--lenient is for decrypt and decrypt-hex" CORVELL_KEY=key -- encrypt-hex --lenient abc

# -------------------------------------------------------------- hash
HASH=A9993E364706816ABA3E25717850C2
while read -r digits want; do
  check "hash --digits $digits" 0 "$want\n" "" -- hash --digits "$digits" abc
done <<EOF
30 $HASH
8 A9993E36
+8 A9993E36
1 A
0
-1
-2147483648
31 $HASH
40 $HASH
2147483647 $HASH
EOF
check "hash --digits=8" 0 "A9993E36\n" "" -- hash --digits=8 abc
check "hash -n" 0 "$HASH" "" -- hash -n abc
for digits in 2147483648 -2147483649 x "" 8.5 0x10 " 8" 1e3; do
  check "hash --digits '$digits' refused" 2 "" "~--digits" -- hash --digits "$digits" abc
done
check "hash of nothing" 0 "DA39A3EE5E6B4B0D3255BFEF956018\n" "" -- hash -i t.empty
check "hash of a NUL b" 0 "4A3DEC2D1F8245280855C42DB0EE42\n" "" -- hash -i t.anulb
check "hash, FIPS 180-1 two-block text" 0 "84983E441C3BD26EBAAE4AA1F95129\n" "" -- hash -i t.fips
check "hash from standard input" 0 "$HASH\n" "" "<t.abc" -- hash
check "hash of a text that starts with -" 0 "4D191EF72101975A9D6A268E1BF604\n" "" -- hash -- -abc
check "hash of 300003 letters, streamed" 0 "$(sha1sum < t.long | cut -c1-30 | tr a-f A-F)\n" "" -- hash -i t.long

# -------------------------------------------------------------- records
# Every answer keeps its line's ending; a last line without one gets the
# ending of the line before it.
mk l.plain 'Hello, World!\nabc\r\n\nlast'
check "encrypt-hex --lines keeps the line endings" 0 "$HELLO\n$ABC\r\n\n673085D178680931\n" "" \
  CORVELL_KEY=key -- encrypt-hex --lines -i l.plain
mk l.crlf 'abc\r\nabc'
check "--lines: a last line without ending gets CRLF after CRLF" 0 "$ABC\r\n$ABC\r\n" "" \
  CORVELL_KEY=key -- encrypt-hex --lines -i l.crlf
mk l.cipher "$HELLO\r\nc44c70eadc715a3d\n\n673085D178680931\n"
check "decrypt-hex --lines" 0 "Hello, World!\r\nabc\n\nlast\n" "" CORVELL_KEY=key -- decrypt-hex --lines -i l.cipher
mk l.abc 'abc\n\nabc\r\n'
check "hash --lines --digits 8" 0 "A9993E36\nDA39A3EE\nA9993E36\r\n" "" -- hash --lines --digits 8 -i l.abc
check "--lines from standard input" 0 "A9993E36\nDA39A3EE\nA9993E36\r\n" "" "<l.abc" -- hash --lines --digits 8
check "--lines of nothing" 0 "" "" -- hash --lines -i t.empty
check "--lines: a lone CR at the end is part of the value" 0 "$(printf 'abc\r' | sha1sum | cut -c1-8 | tr a-f A-F)\n" "" -- hash --lines --digits 8 "$(printf 'abc\r')"

# A bad record stops the run, or with --keep-going gets the marker; the
# summary says how many failed.
mk l.bad "$HELLO\nzz\n$ABC\n"
check "--lines stops at a bad line" 1 "Hello, World!\n" \
  "line 2: Error: not a Hex String\ncorvell: stopped at line 2, the first bad one; --keep-going converts them all\n" \
  CORVELL_KEY=key -- decrypt-hex --lines -i l.bad
check "--lines --keep-going: the marker for a bad line" 1 "Hello, World!\nCORVELL-ERROR\nabc\n" \
  "line 2: Error: not a Hex String\ncorvell: 1 of 3 lines failed; each is CORVELL-ERROR in the output\n" \
  CORVELL_KEY=key -- decrypt-hex --lines --keep-going -i l.bad
mk l.nul 'a\0\r\nb\n'
check "--lines: a line ending in NUL" 1 "" "~line 1: Error: the last char is NULL char." \
  CORVELL_KEY=key -- encrypt-hex --lines -i l.nul
check "--lines --keep-going: a line ending in NUL" 1 "CORVELL-ERROR\r\n077F52749B40D06D\n" \
  "~line 1: Error: the last char is NULL char." CORVELL_KEY=key -- encrypt-hex --lines --keep-going -i l.nul
# The strict reading per record: garbage with an odd last character, or a
# single byte, is refused; --lenient reads it as the DLL does.
mk l.odd "ABh\nZ\n${HELLO}\n"
check "--lines: odd garbage and a single byte refused" 1 "CORVELL-ERROR\nCORVELL-ERROR\nHello, World!\n" \
  "line 1: $PARTIAL\nline 2: $PARTIAL\ncorvell: 2 of 3 lines failed; each is CORVELL-ERROR in the output\n" \
  CORVELL_KEY=key -- decrypt-hex --lines --keep-going -i l.odd
check "--lines --lenient warns per line" 0 "\n\nHello, World!\n" \
  "line 1: warning: 3 characters after the last whole block of 16 hex digits ignored\nline 2: warning: 1 character after the last whole block of 16 hex digits ignored\n" \
  CORVELL_KEY=key -- decrypt-hex --lines --lenient -i l.odd
# --rejects: each bad record with its number and message, the value as it
# was; the output still has one record per input record.
rm -f rejects.txt
printf '%s\nzz\nABh\r\n%s\n' "$HELLO" "$ABC" > l.rejects
check "--rejects" 1 "Hello, World!\nCORVELL-ERROR\nCORVELL-ERROR\r\nabc\n" \
  "~corvell: 2 of 4 lines failed; each is CORVELL-ERROR in the output and listed in rejects.txt" \
  CORVELL_KEY=key -- decrypt-hex --lines --rejects rejects.txt -i l.rejects
same_file "--rejects: the rejects file" rejects.txt \
  "2\tError: not a Hex String\tzz\n3\t$PARTIAL\tABh\r\n"
rm -f rejects.txt
check "--rejects and no bad record" 0 "Hello, World!\n" "" CORVELL_KEY=key -- decrypt-hex --lines --rejects rejects.txt "$HELLO"
same_file "--rejects: an empty rejects file" rejects.txt ""
# A value whose text holds a line break, ends in CR or is the marker itself
# cannot come back as one line.
for case in 'x\ny' 'x\r' 'CORVELL-ERROR'; do
  mk t.case "$case"
  run CORVELL_KEY=key -- encrypt-hex -n -i t.case
  printf '%s\n%s\n' "$(cat out.bin)" "$HELLO" > l.case
  check "--lines: a decrypted '$case' refused" 1 "CORVELL-ERROR\nHello, World!\n" "~line 1: " \
    CORVELL_KEY=key -- decrypt-hex --lines --keep-going -i l.case
done
# -z: records end in NUL, values may hold line breaks, answers end in NUL.
mk z.in 'x\ny\0abc\0\0last'
run -- hash -z --digits 8 -i z.in
mk z.want "$(printf 'x\ny' | sha1sum | cut -c1-8 | tr a-f A-F)\x00A9993E36\x00DA39A3EE\x00$(printf last | sha1sum | cut -c1-8 | tr a-f A-F)\x00"
verdict "hash -z" "stdout $out, want $(hex < z.want)" [ "$out" = "$(hex < z.want)" ]
CORVELL_KEY=key corvell encrypt-hex -z -i z.in > z.cipher
check "-z round trip, line breaks and all" 0 'x\ny\0abc\0\0last\0' "" CORVELL_KEY=key "<z.cipher" -- decrypt-hex -z
mk t.case 'a\0b'
run CORVELL_KEY=key -- encrypt-hex -n -i t.case
{ cat out.bin; printf '\0%s\0' "$HELLO"; } > z.nul
check "-z: a decrypted NUL refused" 1 "CORVELL-ERROR\0Hello, World!\0" "~record 1: the decrypted text holds a NUL byte" \
  CORVELL_KEY=key -- decrypt-hex -z --keep-going -i z.nul
check "-z for raw encrypt refused" 2 "" "~raw cipher bytes can hold NUL bytes" CORVELL_KEY=key -- encrypt -z abc
check "--lines and -z refused together" 2 "" "~do not go together" -- hash --lines -z abc
check "--lines refused for encrypt" 2 "" "~raw cipher bytes can hold line breaks" CORVELL_KEY=key -- encrypt --lines -i l.plain
check "--lines refused for decrypt" 2 "" "~raw cipher bytes can hold line breaks" CORVELL_KEY=key -- decrypt --lines -i c.hello
check "-n refused with --lines" 2 "" "~-n does not go with --lines" -- hash --lines -n -i l.abc
check "--keep-going needs --lines" 2 "" "~--keep-going needs --lines or -z" -- hash --keep-going abc
check "--rejects needs --lines" 2 "" "~--rejects needs --lines or -z" -- hash --rejects r.txt abc
check "--rejects is not the output" 2 "" "~the same file" -- hash --lines --rejects r.txt -o r.txt abc

# -------------------------------------------------------------- streaming
# A co-process: one value written, its answer read back while the pipe
# stays open; then the next.
if ! command -v python3 >/dev/null; then
  skip "the co-process cases (no python3)"
else
  coprocess() {  # coprocess NAME SEPARATOR ARG...
    local name="$1" separator="$2"
    shift 2
    local problem
    problem="$(CORVELL_KEY=key python3 - "$separator" "$HELLO" ${session[@]+"${session[@]}"} \
                 ${runner[@]+"${runner[@]}"} "$tool" "$@" <<'EOF'
import select, subprocess, sys
separator, hello, command = sys.argv[1].encode().decode("unicode_escape").encode(), sys.argv[2], sys.argv[3:]
tool = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
def answer():
    got = b""
    while not got.endswith(separator):
        ready, _, _ = select.select([tool.stdout], [], [], 20)
        if not ready:
            return None
        chunk = tool.stdout.read1(4096)
        if not chunk:
            return got
        got += chunk
    return got
for value, want in ((hello, b"Hello, World!"), (hello.lower(), b"Hello, World!"), ("", b"")):
    tool.stdin.write(value.encode() + separator)
    tool.stdin.flush()
    got = answer()
    if got != want + separator:
        print("for %r got %r while the pipe was open" % (value, got))
        tool.kill()
        sys.exit(0)
tool.stdin.close()
rest = tool.stdout.read()
if tool.wait() != 0 or rest:
    print("at the end: exit status %d, more output %r" % (tool.returncode, rest))
EOF
)"
    report "$name" ${problem:+"$problem"}
  }
  coprocess "co-process, --lines" '\n' decrypt-hex --lines
  coprocess "co-process, -z" '\0' decrypt-hex -z
  # A whole text streams too: its first pieces come out before it ends.
  problem="$(CORVELL_KEY=key python3 - ${session[@]+"${session[@]}"} ${runner[@]+"${runner[@]}"} "$tool" encrypt-hex <<'EOF'
import select, subprocess, sys
tool = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
tool.stdin.write(b"abcdefgh" * 4096)
tool.stdin.flush()
ready, _, _ = select.select([tool.stdout], [], [], 20)
got = tool.stdout.read1(1 << 20) if ready else b""
tool.stdin.close()
rest = tool.stdout.read()
tool.wait()
if not got:
    print("nothing came out before the input ended")
elif len(got + rest) != 2 * 8 * 4096 + 1 or tool.returncode != 0:
    print("%d digits, exit status %d" % (len(got + rest), tool.returncode))
EOF
)"
  report "a whole text streams" ${problem:+"$problem"}
fi

# A file of more than 1 MiB is read in place, a window of it at a time:
# the same bytes as through a pipe, from where standard input stands, and a
# file that shrinks under the window is an error, not a bus error.
head -c 9000005 /dev/zero | tr '\0' 'q' > t.big
for command in "encrypt-hex" "encrypt" "hash --digits 12"; do
  # shellcheck disable=SC2086
  CORVELL_KEY=key corvell $command -i t.big > o.file 2>err.txt
  # shellcheck disable=SC2086
  cat t.big | CORVELL_KEY=key corvell $command > o.pipe 2>>err.txt
  verdict "a file of 9 MB as through a pipe: $command" "$(cmp o.file o.pipe 2>&1) $(cat err.txt)" \
    cmp -s o.file o.pipe
done
CORVELL_KEY=key corvell encrypt -i t.big -o c.big
CORVELL_KEY=key corvell decrypt -i c.big -o p.big
verdict "a file of 9 MB decrypts back" "$(cmp p.big t.big 2>&1)" cmp -s p.big t.big
CORVELL_KEY=key corvell encrypt-hex -n -i t.big -o h.big
CORVELL_KEY=key corvell decrypt-hex -i h.big -o p.big
verdict "a hex file of 18 MB decrypts back" "$(cmp p.big t.big 2>&1)" cmp -s p.big t.big
{ head -c 1000 > /dev/null; corvell hash; } < t.big > o.file
tail -c +1001 t.big | corvell hash > o.pipe
verdict "standard input read in part before: the rest is hashed" "$(cat o.file) $(cat o.pipe)" \
  cmp -s o.file o.pipe
if [ "$wine" = 0 ]; then
  cp t.big t.shrink
  (CORVELL_KEY=key "$tool" encrypt-hex -i t.shrink 2>err.txt; echo $? > rc.txt) |
    { sleep 0.3; truncate -s 100000 t.shrink; cat > /dev/null; }
  verdict "a file that shrinks while it is read: an error" "exit status $(cat rc.txt): $(cat err.txt)" \
    all_of [ "$(cat rc.txt)" = 1 ] '&&' grep -q "the file became shorter while it was read" err.txt
fi
rm -f t.big c.big h.big p.big t.shrink o.file o.pipe

# Memory does not grow with the input: 200 MB go through in a few MB.
# A record, which is held whole, runs out of memory with a message.
if [ "$wine" = 1 ]; then
  skip "memory limits (ulimit does not reach a Windows program)"
elif ! (ulimit -v 65536 && "$tool" --version >/dev/null 2>&1); then
  skip "memory limits (the tool does not start under ulimit -v, as under AddressSanitizer)"
else
  got="$( (ulimit -v 65536; head -c 200000000 /dev/zero | tr '\0' 'a' | "$tool" hash) 2>&1)"
  want="$(head -c 200000000 /dev/zero | tr '\0' 'a' | sha1sum | cut -c1-30 | tr a-f A-F)"
  verdict "hash of 200 MB in 64 MB of address space" "got '$got', want $want" [ "$got" = "$want" ]
  got="$( (ulimit -v 65536; head -c 200000000 /dev/zero | tr '\0' 'a' | CORVELL_KEY=key "$tool" encrypt-hex | wc -c) 2>&1)"
  verdict "encrypt-hex of 200 MB in 64 MB of address space" "got '$got'" [ "$got" = 400000001 ]
  (ulimit -v 65536; head -c 100000000 /dev/zero | tr '\0' 'a' | CORVELL_KEY=key "$tool" encrypt-hex --lines >/dev/null 2>err.txt)
  rc=$?
  verdict "a 100 MB line in 64 MB: out of memory, exit 1" "exit status $rc: $(cat err.txt)" \
    all_of [ "$rc" = 1 ] '&&' grep -q "^corvell: out of memory: line 1 is longer than" err.txt
fi

# -------------------------------------------------------------- descriptors
# Closed at start, descriptors 0 to 2 are taken by the null device, so
# that no file the tool opens gets their number. Under Wine a descriptor the
# shell closed reaches the program as a handle that is there but fails, so
# the reason is the one the C runtime gives; the error and its exit status
# are the same. (The same holds for a reader that goes, below.)
closed_reason="it is closed"
[ "$wine" = 1 ] && closed_reason=""
for i in $(seq 1 1000); do printf '%sA\n' "$HELLO"; done > l.many
rm -f o.txt
CORVELL_KEY=key corvell decrypt-hex --lines --lenient -i l.many -o o.txt 2>&-
rc=$?
verdict "standard error closed: the warnings do not reach -o FILE" "exit status $rc, $(wc -l < o.txt) lines" \
  all_of [ "$rc" = 0 ] '&&' [ "$(wc -l < o.txt)" = 1000 ] '&&' ! grep -q warning o.txt
CORVELL_KEY=key corvell encrypt-hex abc >&- 2>err.txt
rc=$?
verdict "standard output closed: an error" "exit status $rc: $(cat err.txt)" \
  all_of [ "$rc" = 1 ] '&&' grep -q "^corvell: cannot write standard output: $closed_reason" err.txt
corvell hash <&- >out.bin 2>err.txt
rc=$?
verdict "standard input closed: an error, not the empty text" "exit status $rc: $(cat err.txt)" \
  all_of [ "$rc" = 1 ] '&&' grep -q "^corvell: cannot read standard input: $closed_reason" err.txt
if [ -w /dev/full ]; then
  corvell hash abc >/dev/full 2>err.txt
  rc=$?
  verdict "a full output: exit 1" "exit status $rc: $(cat err.txt)" \
    all_of [ "$rc" = 1 ] '&&' grep -q "No space left on device" err.txt
else
  skip "a full output (no /dev/full here)"
fi
check "a directory as input: an error" 1 "" "~corvell: cannot read " -- hash -i .
for i in $(seq 1 20000); do echo "$i"; done > l.numbers
if [ "$wine" = 1 ]; then
  # Windows has no SIGPIPE: a message and exit 1 (its reason as the C
  # runtime under Wine gives it).
  corvell hash --lines -i l.numbers 2>err.txt | head -n 1 > /dev/null
  rc=${PIPESTATUS[0]}
  verdict "a reader that goes: exit 1" "exit status $rc: $(cat err.txt)" \
    all_of [ "$rc" = 1 ] '&&' grep -q "^corvell: cannot write standard output: " err.txt
else
  # A reader that goes: SIGPIPE as for any filter; with SIGPIPE ignored, a
  # message and exit 1.
  "$tool" hash --lines -i l.numbers | head -n 1 > /dev/null
  verdict "a reader that goes: SIGPIPE" "exit status ${PIPESTATUS[0]}" [ "${PIPESTATUS[0]}" = 141 ]
  (trap '' PIPE; "$tool" hash --lines -i l.numbers 2>err.txt | head -n 1 > /dev/null; exit "${PIPESTATUS[0]}")
  rc=$?
  verdict "a reader that goes, SIGPIPE ignored: exit 1" "exit status $rc: $(cat err.txt)" \
    all_of [ "$rc" = 1 ] '&&' grep -q "^corvell: cannot write standard output: " err.txt
fi

# -------------------------------------------------------------- usage and files
check "no command" 2 "" "~no command" --
check "unknown command" 2 "" "~unknown command 'crypt'" -- crypt abc
check "options before the command" 2 "" "~the command comes first" -- --lines hash abc
check "unknown option" 2 "" "~unknown option '--colour'" -- hash --colour=red abc
check "TEXT and -i together" 2 "" "~not both" -- hash -i t.abc abc
check "two TEXTs" 2 "" "~more than one TEXT" -- hash abc def
check "-i without a file" 2 "" "~-i needs a value" -- hash -i
check "a lone - as TEXT" 2 "" "~ambiguous" -- hash -
check "--digits for encrypt-hex" 2 "" "~--digits is for hash only" CORVELL_KEY=key -- encrypt-hex --digits 8 abc
check "-n takes no value" 2 "" "~takes no value" -- hash --no-newline=yes abc
check "-n for decrypt" 2 "" "~-n is for encrypt-hex and hash" CORVELL_KEY=key -- decrypt -n -i c.hello
check "missing input file" 1 "" "~cannot read nothere" -- hash -i nothere
check "--help" 0 "*" "" -- --help
verdict "--help has examples" "no Examples section" grep -q "^Examples:" out.bin
verdict "--help tells the newline rule" "no word of the newline" grep -q "followed by a newline" out.bin
verdict "--help lists every option" "an option is missing" \
  all_of grep -q -- "--rejects FILE" out.bin '&&' grep -q -- "-z, --null" out.bin '&&' grep -q -- "--lenient" out.bin
check "COMMAND --help" 0 "*" "" -- decrypt-hex --help
check "--version" 0 "*" "" -- --version
verdict "--version names the version" "got: $(cat out.bin)" grep -qE '^corvell [0-9]+\.[0-9]+\.[0-9]+$' out.bin

# -o FILE is replaced only by a run that wrote everything.
rm -f o.bin
check "-o FILE" 0 "" "" CORVELL_KEY=key -- encrypt -i t.hello -o o.bin
verdict "-o FILE holds the cipher bytes" "o.bin: $(hex < o.bin)" [ "$(hex < o.bin)" = "$HELLO" ]
rm -f o.bin
check "-o FILE, hex" 0 "" "" CORVELL_KEY=key -- encrypt-hex --output o.bin 'Hello, World!'
same_file "-o FILE holds the digits and a newline" o.bin "$HELLO\n"
rm -f o.bin
check "-o FILE on a refused text" 1 "" "Error: the last char is NULL char.\n" CORVELL_KEY=key -- encrypt -i t.anul -o o.bin
verdict "a refused text leaves no output file" "o.bin was made" [ ! -e o.bin ]
printf 'old' > o.bin
check "-o FILE on a long refused text" 1 "" "~the last char is NULL char" CORVELL_KEY=key -- encrypt-hex -i t.longnul -o o.bin
same_file "a refused text leaves the old file as it was" o.bin 'old'
check "-o FILE on a stopped --lines run" 1 "" "*" CORVELL_KEY=key -- decrypt-hex --lines -i l.bad -o o.bin
same_file "a stopped run leaves the old file as it was" o.bin 'old'
check "-o FILE on a --keep-going run" 1 "" "*" CORVELL_KEY=key -- decrypt-hex --lines --keep-going -i l.bad -o o.bin
same_file "a --keep-going run writes every record" o.bin 'Hello, World!\nCORVELL-ERROR\nabc\n'
printf '%s\n' "$HELLO" > inplace.txt
check "-o FILE the same as -i FILE" 0 "" "" CORVELL_KEY=key -- decrypt-hex --lines -i inplace.txt -o inplace.txt
same_file "-o FILE the same as -i FILE: converted in place" inplace.txt 'Hello, World!\n'
if [ "$wine" = 0 ]; then
  printf 'old' > o.bin
  chmod 600 o.bin
  ln -sf o.bin link.bin
  run CORVELL_KEY=key -- encrypt-hex abc -o link.bin
  verdict "-o LINK: the link stays, its file is replaced, its mode kept" \
    "$(ls -l link.bin o.bin | tr '\n' ' ')" \
    all_of [ -L link.bin ] '&&' [ "$(cat o.bin)" = "$ABC" ] '&&' [ "$(stat -c %a o.bin)" = 600 ]
fi
# -o, --rejects and the key file: nothing the run reads is overwritten,
# whatever name or link points at it.
mk key.file 'key'
if [ "$wine" = 0 ]; then
  for target in same other; do
    printf 'Hello, World!' > linked.txt
    ln -f linked.txt linked.bak
    out_name=linked.txt
    [ "$target" = other ] && out_name=linked.bak
    check "-o the input with two hard links ($target name): refused" 1 "" "~is the input, a file with 2 hard links" \
      -- encrypt-hex --key-file key.file -i linked.txt -o "$out_name"
    same_file "-o the input with two hard links ($target name): both links as they were" linked.bak 'Hello, World!'
  done
  rm -f linked.txt linked.bak
  ln -sf key.file key.link
  printf 'abc\n' > recs.txt
  check "-o through a link to the key file: refused" 1 "" "~is the key file" \
    -- encrypt-hex --key-file key.file -o key.link abc
  check "--rejects the input: refused" 1 "" "~is the input" -- hash --lines -i recs.txt --rejects recs.txt
  same_file "--rejects the input: the input as it was" recs.txt 'abc\n'
  ln -f recs.txt recs.other
  check "--rejects and -o one file by two names: refused" 1 "" "~name the same file" \
    -- hash --lines -i t.abc -o recs.txt --rejects recs.other
  same_file "--rejects the key file: the key as it was" key.file 'key'
  rm -f key.link recs.other
fi
check "-o the key file: refused" 1 "" "~is the key file" -- encrypt-hex --key-file key.file -o key.file abc
check "--rejects the key file: refused" 1 "" "~is the key file" \
  -- decrypt-hex --lines --key-file key.file -i t.abc --rejects key.file
same_file "-o the key file: the key as it was" key.file 'key'
if [ -w /dev/full ]; then
  for request in --help --version "hash --help"; do
    # shellcheck disable=SC2086
    "${runner[@]+"${runner[@]}"}" "$tool" $request > /dev/full 2> err.txt
    rc=$?
    said=no
    grep -q "^corvell: cannot write standard output" err.txt && said=yes
    verdict "$request on a full disk: exit 1, said" "exit status $rc: $(cat err.txt)" \
      [ "$rc:$said" = 1:yes ]
  done
fi
verdict "no temporary file is left behind" "$(ls -a | grep corvell)" [ -z "$(ls -a | grep corvell)" ]
check "unwritable output" 1 "" "~cannot write" CORVELL_KEY=key -- encrypt-hex -o no/such/dir/o.bin abc

# -------------------------------------------------------------- round trips
# For every text the encryption accepts and every key: decryption of the
# whole cipher text gives the text back, byte for byte; the cipher text is
# the padded length; the hex form is the raw form's bytes in capital hex.
for text in t.empty t.a t.anulb t.abc t.8 t.9 t.twice t.newlines t.all; do
  for key in key.plain key.nul8 key.bin; do
    name="round trip of $text under $key"
    problems=()
    size=$(wc -c < "$text")
    run -- encrypt --key-file "$key" -i "$text" -o c.bin
    [ "$rc" = 0 ] || problems+=("encrypt: exit status $rc: $(cat err.txt)")
    [ "$(wc -c < c.bin)" -eq $(((size + 7) / 8 * 8)) ] ||
      problems+=("cipher text of $(wc -c < c.bin) bytes for a text of $size")
    run -- decrypt --key-file "$key" -i c.bin -o p.bin
    [ "$rc" = 0 ] || problems+=("decrypt: exit status $rc: $(cat err.txt)")
    cmp -s "$text" p.bin || problems+=("decrypt gave $(hex < p.bin), want $(hex < "$text")")
    run -- encrypt-hex -n --key-file "$key" -i "$text"
    [ "$rc" = 0 ] || problems+=("encrypt-hex: exit status $rc: $(cat err.txt)")
    [ "$(cat out.bin)" = "$(hex < c.bin)" ] || problems+=("encrypt-hex $(cat out.bin), raw $(hex < c.bin)")
    cp out.bin h.txt
    run -- decrypt-hex --key-file "$key" -i h.txt -o p.bin
    [ "$rc" = 0 ] || problems+=("decrypt-hex: exit status $rc: $(cat err.txt)")
    cmp -s "$text" p.bin || problems+=("decrypt-hex gave $(hex < p.bin), want $(hex < "$text")")
    report "$name" ${problems[@]+"${problems[@]}"}
  done
done

# The cross-check with OpenSSL that docs/cli.md gives: the same cipher
# bytes, and the same text once OpenSSL's trailing NULs are dropped.
if ! command -v openssl >/dev/null || ! openssl enc -des-ecb -provider legacy -provider default \
     -K 0000000000000000 -nopad </dev/null >/dev/null 2>&1; then
  skip "the OpenSSL cross-check (no openssl with the legacy provider)"
else
  for text in t.a t.hello t.9 t.all; do
    keyhex="$(head -c 8 key.long | od -An -tx1 | tr -d ' \n')"
    keyhex="$(printf '%-16s' "$keyhex" | tr ' ' 0)"
    size=$(wc -c < "$text")
    { cat "$text"; head -c $(((8 - size % 8) % 8)) /dev/zero; } |
      openssl enc -des-ecb -provider legacy -provider default -K "$keyhex" -nopad > ossl.bin
    run -- encrypt --key-file key.long -i "$text"
    verdict "openssl enc gives the same cipher bytes, $text" "openssl $(hex < ossl.bin), tool $out" \
      [ "$(hex < ossl.bin)" = "$out" ]
    openssl enc -d -des-ecb -provider legacy -provider default -K "$keyhex" -nopad < out.bin |
      perl -0777 -pe 's/\0+\z//' > ossl.txt
    verdict "openssl enc -d, less trailing NULs, gives the text, $text" "got $(hex < ossl.txt)" \
      cmp -s ossl.txt "$text"
  done
fi

# The migration example of docs/cli.md, run as it stands on a small table
# with a good value, one that is not hex, one cut short and a NULL.
docs="$root/docs/cli.md"
if ! command -v sqlite3 >/dev/null; then
  skip "the migration example (no sqlite3)"
elif [ ! -f "$docs" ]; then
  skip "the migration example (no docs/cli.md beside the tests)"
else
  mkdir -p migration/bin
  printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${runner[*]:-}" "$tool" > migration/bin/corvell
  chmod +x migration/bin/corvell
  awk '/tests\/cli\/cli-test.sh runs the next block/ { found = 1; next }
       found && /^```sh$/ { inside = 1; next }
       inside && /^```$/ { exit }
       inside { print }' "$docs" > migration/migrate.sh
  good="$(printf 'pw of bob' | CORVELL_KEY='old key' corvell encrypt-hex -n)"
  (
    cd migration || exit 1
    printf 'old key' > old.key
    printf 'new key!' > new.key
    sqlite3 app.db "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT, secret TEXT);
      INSERT INTO users(name, secret) VALUES ('bob', '$good'), ('dave', 'not hex'),
        ('eve', NULL), ('frank', '${good:0:15}');"
    PATH="$PWD/bin:$PATH" bash migrate.sh > run.txt 2> err.txt
    echo $? > rc.txt
    sqlite3 -separator '|' app.db "SELECT name, coalesce(secret, 'NULL') FROM users ORDER BY id" > after.txt
  )
  m=migration
  bob="$(grep '^bob|' $m/after.txt | cut -d'|' -f2)"
  problems=()
  [ -s $m/migrate.sh ] || problems+=("no script found in docs/cli.md")
  [ "$(cat $m/rc.txt)" = 0 ] || problems+=("exit status $(cat $m/rc.txt): $(cat $m/err.txt)")
  [ "$(printf '%s' "$bob" | CORVELL_KEY='new key!' corvell decrypt-hex 2>&1)" = "pw of bob" ] ||
    problems+=("bob's secret $bob does not decrypt under the new key")
  grep -q '^dave|not hex$' $m/after.txt && grep -q '^eve|NULL$' $m/after.txt &&
    grep -q "^frank|${good:0:15}\$" $m/after.txt || problems+=("rejected rows changed: $(cat $m/after.txt)")
  [ "$(cut -f1,2 $m/rejects.txt 2>/dev/null | tr '\t\n' ' |')" = \
    "2 Error: not a Hex String|3 Error: the cipher text does not end on a whole block|" ] ||
    problems+=("rejects: $(cat $m/rejects.txt 2>&1)")
  grep -q "1 of 3 values re-encrypted, 2 rejected" $m/run.txt || problems+=("said: $(cat $m/run.txt)")
  report "the migration example of docs/cli.md" ${problems[@]+"${problems[@]}"}
fi

# -------------------------------------------------------------- the terminal
# Through a pseudo-terminal: the key asked for on the controlling terminal
# even when standard input is a pipe, not echoed, twice for encryption;
# typed text ended by one Ctrl-D; progress drawn on a terminal only.
if [ "$wine" = 1 ]; then
  skip "the terminal cases (no terminal for a Windows program under Wine)"
elif ! command -v python3 >/dev/null; then
  skip "the terminal cases (no python3 to drive a pseudo-terminal)"
else
  # pty_case NAME STDIN-BYTES|- TYPED... -- ARG...: prints what went wrong, if anything.
  pty_case() {
    local name="$1"
    shift
    local problem
    problem="$(env -u CORVELL_KEY python3 - "$tool" "$@" <<'EOF'
import os, pty, select, sys, termios, time
tool = sys.argv[1]
args = sys.argv[2:]
split = args.index("--")
stdin_bytes, script, want, argv = args[0], args[1:split - 1], args[split - 1], args[split + 1:]
decode = lambda s: s.encode().decode("unicode_escape").encode("latin-1")
pipe_r, pipe_w = os.pipe() if stdin_bytes != "-" else (None, None)
out_r, out_w = os.pipe()
pid, fd = pty.fork()
if pid == 0:
    if pipe_r is not None:
        os.dup2(pipe_r, 0)
    os.dup2(out_w, 1)
    os.execv(tool, [tool] + argv)
os.close(out_w)
if pipe_r is not None:
    os.close(pipe_r)
    os.write(pipe_w, decode(stdin_bytes))
    os.close(pipe_w)
screen = b""
def read_screen(until, timeout=10):
    global screen
    deadline = time.time() + timeout
    while until not in screen and time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(fd, 1024)
            except OSError:
                return False
            if not chunk:
                return False
            screen += chunk
    return until in screen
for step in script:
    if step.startswith("wait:"):
        if not read_screen(decode(step[5:])):
            print("never saw %r on the terminal, got %r" % (step[5:], screen))
            os.kill(pid, 9)
            sys.exit(0)
    else:
        os.write(fd, decode(step))
output = b""
deadline = time.time() + 20
while time.time() < deadline:
    if select.select([out_r], [], [], 0.2)[0]:
        chunk = os.read(out_r, 4096)
        if not chunk:
            break
        output += chunk
    else:
        read_screen(b"\x00", timeout=0.05)
else:
    os.kill(pid, 9)
    print("the tool did not end; output %r, terminal %r" % (output, screen))
    sys.exit(0)
read_screen(b"\x00", timeout=0.5)
echo_back = bool(termios.tcgetattr(fd)[3] & termios.ECHO)
_, status = os.waitpid(pid, 0)
code = os.waitstatus_to_exitcode(status)
want_code, want_out = want.split(":", 1)
if code != int(want_code):
    print("exit status %d, want %s; terminal %r" % (code, want_code, screen))
elif want_out != "*" and output != decode(want_out):
    print("output %r, want %r" % (output, decode(want_out)))
elif b"s3cret" in screen or b"other" in screen:
    print("the key was echoed: %r" % screen)
elif not echo_back:
    print("echo is still off after the tool ended")
elif os.environ.get("WANT_SCREEN") and os.environ["WANT_SCREEN"].encode() not in screen:
    print("the terminal shows %r" % screen)
EOF
)"
    report "$name" ${problem:+"$problem"}
  }
  S3CRET="$(printf 'Hello, World!' | CORVELL_KEY=s3cret "$tool" encrypt-hex)"
  pty_case "terminal: key asked twice for encryption, text from a pipe" 'Hello, World!' \
    'wait:Key for encrypt-hex: ' 's3cret\n' 'wait:Key for encrypt-hex, again: ' 's3cret\n' "0:$S3CRET\n" -- encrypt-hex
  pty_case "terminal: two keys that differ refused" 'Hello, World!' \
    'wait:Key for encrypt-hex: ' 's3cret\n' 'wait:Key for encrypt-hex, again: ' 'other\n' "1:" -- encrypt-hex
  pty_case "terminal: key asked once for decryption" "$S3CRET" \
    'wait:Key for decrypt-hex: ' 's3cret\n' "0:Hello, World!" -- decrypt-hex
  pty_case "terminal: Ctrl-D at the prompt, no key" 'x' 'wait:Key for decrypt-hex: ' '\x04' "1:" -- decrypt-hex
  pty_case "terminal: one Ctrl-D ends typed text" - 'abc\n' '\x04' \
    "0:$(printf 'abc\n' | sha1sum | cut -c1-30 | tr a-f A-F)\n" -- hash
  # The two-step pipeline with both sides asking on one terminal: one
  # prompt at a time, each naming its command, each key to its own run, the
  # terminal's echo back at the end. Five runs, since a race shows only now
  # and then.
  printf 'Hello, World!\nabc\n' | CORVELL_KEY='old key' "$tool" encrypt-hex --lines > pipe.in
  problem="$(python3 - "$tool" "$work/pipe.in" "$(printf 'Hello, World!\nabc\n' |
    CORVELL_KEY='new key' "$tool" encrypt-hex --lines)" <<'EOF_PIPE'
import os, pty, select, sys, termios, time
tool, given, want = sys.argv[1], sys.argv[2], sys.argv[3].encode() + b"\n"
for attempt in range(5):
    out = given + ".out"
    pid, fd = pty.fork()
    if pid == 0:
        os.execv("/bin/sh", ["sh", "-c", '"$0" decrypt-hex --lines -i "$1" | "$0" encrypt-hex --lines > "$2"',
                             tool, given, out])
    screen, answered, deadline = b"", 0, time.time() + 20
    keys = {b"Key for decrypt-hex: ": b"old key\n", b"Key for encrypt-hex: ": b"new key\n",
            b"Key for encrypt-hex, again: ": b"new key\n"}
    while time.time() < deadline:
        if select.select([fd], [], [], 0.1)[0]:
            try:
                chunk = os.read(fd, 1024)
            except OSError:
                break
            if not chunk:
                break
            screen += chunk
        # The prompt on the last line, unanswered: answer it.
        line = screen.rsplit(b"\n", 1)[-1]
        if line in keys and screen.count(b": ") > answered:
            if line.count(b"Key for") != 1:
                break
            time.sleep(0.05)
            os.write(fd, keys[line])
            answered += 1
    echo_back = bool(termios.tcgetattr(fd)[3] & termios.ECHO)
    ended, status = os.waitpid(pid, os.WNOHANG)
    if ended == 0:
        time.sleep(1)
        ended, status = os.waitpid(pid, os.WNOHANG)
    if ended == 0:
        os.killpg(pid, 9)
        os.waitpid(pid, 0)
        print("run %d: the pipeline did not end; the terminal shows %r" % (attempt, screen))
        break
    got = open(out, "rb").read() if os.path.exists(out) else b""
    if answered != 3 or b"Key: Key" in screen or b": Key for" in screen:
        print("run %d: the prompts were %r" % (attempt, screen))
    elif os.waitstatus_to_exitcode(status) != 0 or got != want:
        print("run %d: exit status %d, output %r, want %r; terminal %r" % (
            attempt, os.waitstatus_to_exitcode(status), got, want, screen))
    elif b"old key" in screen or b"new key" in screen:
        print("run %d: a key was echoed: %r" % (attempt, screen))
    elif not echo_back:
        print("run %d: echo is still off after the pipeline ended" % attempt)
    else:
        continue
    break
EOF_PIPE
)"
  report "terminal: the two-step pipeline, both sides asking" ${problem:+"$problem"}
  # The terminal's modes given back whatever ends the prompt: a signal, or
  # Ctrl-Z and then going on.
  problem="$(python3 - "$tool" <<'EOF_SIGNALS'
import os, pty, select, signal, sys, termios, time
tool = sys.argv[1]
def timed_out(*_):
    print("a prompt did not end within a minute")
    os._exit(0)
signal.signal(signal.SIGALRM, timed_out)
signal.alarm(60)
def screen_until(fd, text, timeout=10):
    screen, deadline = b"", time.time() + timeout
    while text not in screen and time.time() < deadline:
        if select.select([fd], [], [], 0.1)[0]:
            try:
                screen += os.read(fd, 1024)
            except OSError:
                break
    return screen
for how in ("SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT"):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(tool, [tool, "decrypt-hex", "DEDB143C0E2D3DCD00ACD55E1FCFD508"])
    screen_until(fd, b"Key for decrypt-hex: ")
    os.kill(pid, getattr(signal, how))
    os.waitpid(pid, 0)
    if not termios.tcgetattr(fd)[3] & termios.ECHO:
        print("%s at the prompt left echo off" % how)
# Ctrl-Z: a stop needs a process group that is not orphaned, so the tool
# runs in a group of its own under a session leader that reports.
report_r, report_w = os.pipe()
pid, fd = pty.fork()
if pid == 0:
    os.close(report_r)
    child = os.fork()
    if child == 0:
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        os.setpgid(0, 0)
        os.tcsetpgrp(0, os.getpgrp())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        os.execv(tool, [tool, "decrypt-hex", "DEDB143C0E2D3DCD00ACD55E1FCFD508"])
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.write(report_w, b"%d\n" % child)
    _, status = os.waitpid(child, os.WUNTRACED)
    os.write(report_w, b"stopped\n" if os.WIFSTOPPED(status) else b"ended\n")
    _, status = os.waitpid(child, 0)
    os.write(report_w, b"%d\n" % os.waitstatus_to_exitcode(status))
    os._exit(0)
os.close(report_w)
reports = os.fdopen(report_r)
child = int(reports.readline())
screen_until(fd, b"Key for decrypt-hex: ")
os.kill(child, signal.SIGTSTP)
state = reports.readline().strip()
stopped_echo = bool(termios.tcgetattr(fd)[3] & termios.ECHO)
os.kill(child, signal.SIGCONT)
again = screen_until(fd, b"Key for decrypt-hex: ", 5)
quiet = not termios.tcgetattr(fd)[3] & termios.ECHO
os.write(fd, b"key\n")
code = reports.readline().strip()
if state != "stopped" or not stopped_echo or not quiet or b"Key for" not in again:
    print("Ctrl-Z: %s, echo while stopped %s, off again %s, prompt again %r" % (
        state, stopped_echo, quiet, again))
elif code != "0":
    print("Ctrl-Z: exit status %s after going on" % code)
os.waitpid(pid, 0)
EOF_SIGNALS
)"
  report "terminal: modes given back on signals and Ctrl-Z" ${problem:+"$problem"}
  # Progress: drawn while a slow input is read, with --progress.
  problem="$(python3 - "$tool" <<'EOF'
import os, pty, select, sys, time
tool = sys.argv[1]
pipe_r, pipe_w = os.pipe()
out_r, out_w = os.pipe()
pid, fd = pty.fork()
if pid == 0:
    os.dup2(pipe_r, 0)
    os.dup2(out_w, 1)
    os.execv(tool, [tool, "hash", "--lines", "--progress"])
os.close(pipe_r)
os.close(out_w)
screen = b""
for i in range(8):
    os.write(pipe_w, b"value\n" * 1000)
    time.sleep(0.15)
    while select.select([fd], [], [], 0)[0]:
        screen += os.read(fd, 4096)
os.close(pipe_w)
output = b""
while True:
    chunk = os.read(out_r, 1 << 16)
    if not chunk:
        break
    output += chunk
try:
    while select.select([fd], [], [], 0.3)[0]:
        screen += os.read(fd, 4096)
except OSError:
    pass
os.waitpid(pid, 0)
if b"lines" not in screen or b"\r" not in screen:
    print("no progress line on the terminal: %r" % screen)
elif output.count(b"\n") != 8000:
    print("%d answers" % output.count(b"\n"))
EOF
)"
  report "terminal: --progress draws on a terminal" ${problem:+"$problem"}
fi
# Never on a pipe: standard error here is a file.
head -c 70000000 /dev/zero > big.bin
run -- hash --progress -i big.bin
verdict "no progress when standard error is not a terminal" "stderr: $(head -c 200 err.txt)" [ ! -s err.txt ]
rm -f big.bin

[ "$skipped" -eq 0 ] || echo "($skipped skipped)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
