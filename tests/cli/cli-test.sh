#!/usr/bin/env bash
# Tests of the corvell command-line tool: exit statuses and messages, where
# the key comes from, input and output forms, --lines, and round trips.
#
#   cli-test.sh TOOL            the native tool
#   cli-test.sh --wine TOOL     corvell.exe, run under Wine
#
# Known answers: DES from OpenSSL (des-ecb, no padding, over the NUL-padded
# text), SHA-1 from OpenSSL, cut to 30 digits.
set -uo pipefail

runner=()
if [ "${1:-}" = "--wine" ]; then
  shift
  # shellcheck source=../../scripts/wine-env.sh
  . "$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-env.sh"
  runner=(wine)
fi
tool="${1:?usage: cli-test.sh [--wine] TOOL}"
case "$tool" in /*) ;; *) tool="$PWD/$tool" ;; esac
if [ ! -x "$tool" ]; then
  echo "cli-test: no tool at $tool" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

passed=0
failed=0
skipped=0

hex() { od -An -v -tx1 | tr -d ' \n' | tr a-f A-F; }
# Writes the bytes of a printf %b format into a file.
mk() { printf '%b' "$2" > "$1"; }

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
  env -u CORVELL_KEY ${envs[@]+"${envs[@]}"} ${runner[@]+"${runner[@]}"} "$tool" "$@" \
    <"$input" >out.bin 2>err.txt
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
mk c.hello "$(printf '%s' "$HELLO" | sed 's/../\\x&/g')"
mk c.hello3 "$(printf '%s' "$HELLO" | sed 's/../\\x&/g')\x01\x02\x03"
mk c.short '\x01\x02\x03\x04\x05'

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
check "only 8 key bytes count" 0 "2C8369311A2E38FA\n" "" -- encrypt-hex --key-file key.long abc
check "8-byte key" 0 "2C8369311A2E38FA\n" "" -- encrypt-hex --key-file key.8 abc
check "key parity bits ignored" 0 "$HELLO\n" "" -- encrypt-hex --key-file key.parity 'Hello, World!'
check "NUL key, text a" 0 "841BD8A42931FCF5\n" "" -- encrypt-hex --key-file key.nul8 -i t.a
check "NUL key, text a NUL b" 0 "192C155430933E8F\n" "" -- encrypt-hex --key-file key.nul8 -i t.anulb
check "empty key file is the NUL key" 0 "841BD8A42931FCF5\n" "" -- encrypt-hex --key-file key.empty a
check "empty CORVELL_KEY is the NUL key" 0 "841BD8A42931FCF5\n" "" CORVELL_KEY= -- encrypt-hex a
check "no key anywhere" 2 "" "~no key" -- encrypt-hex abc
check "no key for decrypt" 2 "" "~no key" -- decrypt -i c.hello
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

# -------------------------------------------------------------- decrypt
check "decrypt-hex: exactly the text" 0 "Hello, World!" "" CORVELL_KEY=key -- decrypt-hex $HELLO
check "decrypt-hex: small letters" 0 "Hello, World!" "" CORVELL_KEY=key -- decrypt-hex "$(printf '%s' $HELLO | tr A-F a-f)"
check "decrypt-hex: mixed case" 0 "Hello, World!" "" CORVELL_KEY=key -- decrypt-hex dEdB143c0E2D3DCD00aCD55E1FCFD508
check "decrypt-hex: NUL inside kept" 0 "hex:610062" "" -- decrypt-hex --key-file key.nul8 192C155430933E8F
check "decrypt-hex: NULs at the end dropped" 0 "Hello, World!" "" CORVELL_KEY=key -- decrypt-hex $HELLO$NULBLOCK
check "decrypt-hex: only NULs, empty" 0 "" "" CORVELL_KEY=key -- decrypt-hex $NULBLOCK
check "decrypt-hex: odd last char unread" 0 "Hello, World!" \
  "corvell: warning: 1 character after the last whole block of 16 hex digits ignored\n" \
  CORVELL_KEY=key -- decrypt-hex ${HELLO}Z
check "decrypt-hex: part block ignored" 0 "Hello, World!" \
  "corvell: warning: 4 characters after the last whole block of 16 hex digits ignored\n" \
  CORVELL_KEY=key -- decrypt-hex ${HELLO}ABCD
check "decrypt-hex: one char, empty" 0 "" "~1 character" CORVELL_KEY=key -- decrypt-hex Z
check "decrypt-hex: empty" 0 "" "" CORVELL_KEY=key -- decrypt-hex ''
check "decrypt-hex: zz refused" 1 "" "Error: not a Hex String\n" CORVELL_KEY=key -- decrypt-hex zz
check "decrypt-hex: G refused" 1 "" "Error: not a Hex String\n" CORVELL_KEY=key -- decrypt-hex 0G
check "decrypt-hex: blank refused" 1 "" "Error: not a Hex String\n" CORVELL_KEY=key -- decrypt-hex "DEDB143C0E2D3DCD00ACD55E1FCFD5 8"
check "decrypt-hex: sign refused" 1 "" "Error: not a Hex String\n" CORVELL_KEY=key -- decrypt-hex -- +1
check "decrypt-hex: bad pair past the blocks refused" 1 "" "Error: not a Hex String\n" CORVELL_KEY=key -- decrypt-hex ${HELLO}zz
check "decrypt: exactly the text" 0 "Hello, World!" "" CORVELL_KEY=key -- decrypt -i c.hello
check "decrypt: bytes past the blocks" 0 "Hello, World!" \
  "corvell: warning: 3 bytes after the last whole 8-byte block ignored\n" CORVELL_KEY=key -- decrypt -i c.hello3
check "decrypt: under 8 bytes, empty" 0 "" "~5 bytes" CORVELL_KEY=key -- decrypt -i c.short
check "decrypt: wrong key, other bytes, no error" 0 "!hex:48656C6C6F2C20576F726C6421" "" CORVELL_KEY=kez -- decrypt -i c.hello

# -------------------------------------------------------------- hash
ABC=A9993E364706816ABA3E25717850C2
while read -r digits want; do
  check "hash --digits $digits" 0 "$want\n" "" -- hash --digits "$digits" abc
done <<EOF
30 $ABC
8 A9993E36
+8 A9993E36
1 A
0
-1
-2147483648
31 $ABC
40 $ABC
2147483647 $ABC
EOF
check "hash --digits=8" 0 "A9993E36\n" "" -- hash --digits=8 abc
check "hash -n" 0 "$ABC" "" -- hash -n abc
for digits in 2147483648 -2147483649 x "" 8.5 0x10 " 8" 1e3; do
  check "hash --digits '$digits' refused" 2 "" "~--digits" -- hash --digits "$digits" abc
done
check "hash of nothing" 0 "DA39A3EE5E6B4B0D3255BFEF956018\n" "" -- hash -i t.empty
check "hash of a NUL b" 0 "4A3DEC2D1F8245280855C42DB0EE42\n" "" -- hash -i t.anulb
check "hash, FIPS 180-1 two-block text" 0 "84983E441C3BD26EBAAE4AA1F95129\n" "" -- hash -i t.fips
check "hash from standard input" 0 "$ABC\n" "" "<t.abc" -- hash
check "hash of a text that starts with -" 0 "4D191EF72101975A9D6A268E1BF604\n" "" -- hash -- -abc

# -------------------------------------------------------------- --lines
mk l.plain 'Hello, World!\nabc\r\n\nlast'
check "encrypt-hex --lines" 0 "$HELLO\nC44C70EADC715A3D\n\n673085D178680931\n" "" \
  CORVELL_KEY=key -- encrypt-hex --lines -i l.plain
mk l.cipher "$HELLO\r\nc44c70eadc715a3d\n\n673085D178680931\n"
check "decrypt-hex --lines" 0 "Hello, World!\nabc\n\nlast\n" "" CORVELL_KEY=key -- decrypt-hex --lines -i l.cipher
mk l.bad "$HELLO\nzz\nC44C70EADC715A3D\n"
check "--lines stops at a bad line" 1 "Hello, World!\n" "line 2: Error: not a Hex String\n" \
  CORVELL_KEY=key -- decrypt-hex --lines -i l.bad
check "--lines --keep-going" 1 "Hello, World!\n\nabc\n" "line 2: Error: not a Hex String\n" \
  CORVELL_KEY=key -- decrypt-hex --lines --keep-going -i l.bad
mk l.nul 'a\0\nb\n'
check "--lines: a line ending in NUL" 1 "" "line 1: Error: the last char is NULL char.\n" \
  CORVELL_KEY=key -- encrypt-hex --lines -i l.nul
check "--lines --keep-going: a line ending in NUL" 1 "\n077F52749B40D06D\n" \
  "line 1: Error: the last char is NULL char.\n" CORVELL_KEY=key -- encrypt-hex --lines --keep-going -i l.nul
mk l.abc 'abc\n\nabc\r\n'
check "hash --lines --digits 8" 0 "A9993E36\nDA39A3EE\nA9993E36\n" "" -- hash --lines --digits 8 -i l.abc
check "--lines from standard input" 0 "A9993E36\nDA39A3EE\nA9993E36\n" "" "<l.abc" -- hash --lines --digits 8
check "--lines of nothing" 0 "" "" -- hash --lines -i t.empty
check "--lines warns per line" 0 "Hello, World!\n" \
  "line 1: warning: 1 character after the last whole block of 16 hex digits ignored\n" \
  CORVELL_KEY=key -- decrypt-hex --lines ${HELLO}Z
# A value whose text holds a line break cannot come back as one line.
mk t.break 'x\ny'
run CORVELL_KEY=key -- encrypt-hex -n -i t.break
printf '%s\n%s\n' "$(cat out.bin)" "$HELLO" > l.break
check "--lines: a decrypted line break refused" 1 "" "~line 1: the decrypted text cannot be written as one line" \
  CORVELL_KEY=key -- decrypt-hex --lines -i l.break
check "--lines --keep-going past a line break" 1 "\nHello, World!\n" "~line 1: " \
  CORVELL_KEY=key -- decrypt-hex --lines --keep-going -i l.break
check "--lines refused for encrypt" 2 "" "~raw cipher bytes can hold line breaks" CORVELL_KEY=key -- encrypt --lines -i l.plain
check "--lines refused for decrypt" 2 "" "~raw cipher bytes can hold line breaks" CORVELL_KEY=key -- decrypt --lines -i c.hello
check "-n refused with --lines" 2 "" "~-n does not go with --lines" -- hash --lines -n -i l.abc
check "--keep-going needs --lines" 2 "" "~--keep-going needs --lines" -- hash --keep-going abc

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
check "missing input file" 1 "" "~cannot read nothere" -- hash -i nothere
check "--help" 0 "*" "" -- --help
verdict "--help has examples" "no Examples section" grep -q "^Examples:" out.bin
verdict "--help tells the newline rule" "no word of the newline" grep -q "followed by a newline" out.bin
check "COMMAND --help" 0 "*" "" -- decrypt-hex --help
check "--version" 0 "*" "" -- --version
verdict "--version names the version" "got: $(cat out.bin)" grep -qE '^corvell [0-9]+\.[0-9]+\.[0-9]+$' out.bin

rm -f o.bin
check "-o FILE" 0 "" "" CORVELL_KEY=key -- encrypt -i t.hello -o o.bin
verdict "-o FILE holds the cipher bytes" "o.bin: $(hex < o.bin)" [ "$(hex < o.bin)" = "$HELLO" ]
rm -f o.bin
check "-o FILE, hex" 0 "" "" CORVELL_KEY=key -- encrypt-hex --output o.bin 'Hello, World!'
verdict "-o FILE holds the digits and a newline" "o.bin: $(hex < o.bin)" \
  [ "$(hex < o.bin)" = "$(printf '%s\n' "$HELLO" | hex)" ]
rm -f o.bin
check "-o FILE on a refused text" 1 "" "Error: the last char is NULL char.\n" CORVELL_KEY=key -- encrypt -i t.anul -o o.bin
verdict "a refused text leaves no output file" "o.bin was made" [ ! -e o.bin ]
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

# -------------------------------------------------------------- the terminal
# The key typed at the prompt: asked for on standard error only once echo is
# off, not shown, and echo is back on afterwards.
if [ ${#runner[@]} -ne 0 ]; then
  echo "skip the key typed at a terminal (no terminal for a Windows program under Wine)"
  skipped=$((skipped + 1))
elif ! command -v python3 >/dev/null; then
  echo "skip the key typed at a terminal (no python3 to drive a pseudo-terminal)"
  skipped=$((skipped + 1))
else
  problem="$(python3 - "$tool" "$HELLO" <<'EOF'
import os, pty, sys, termios
tool, want = sys.argv[1], sys.argv[2].encode()
env = {k: v for k, v in os.environ.items() if k != "CORVELL_KEY"}
pid, fd = pty.fork()
if pid == 0:
    os.execve(tool, [tool, "encrypt-hex", "Hello, World!"], env)
seen = b""
while b"Key: " not in seen:
    try:
        chunk = os.read(fd, 1024)
    except OSError:
        chunk = b""
    if not chunk:
        print("no prompt, got %r" % seen)
        sys.exit(0)
    seen += chunk
os.write(fd, b"key\n")
rest = b""
while True:
    try:
        chunk = os.read(fd, 1024)
    except OSError:
        break
    if not chunk:
        break
    rest += chunk
echo_back = bool(termios.tcgetattr(fd)[3] & termios.ECHO)
_, status = os.waitpid(pid, 0)
if os.waitstatus_to_exitcode(status) != 0:
    print("exit status %d, output %r" % (os.waitstatus_to_exitcode(status), rest))
elif b"key" in rest:
    print("the key was echoed: %r" % rest)
elif rest.replace(b"\r", b"") != b"\n" + want + b"\n":
    print("output %r" % rest)
elif not echo_back:
    print("echo is still off after the tool ended")
EOF
)"
  report "the key typed at a terminal" ${problem:+"$problem"}
fi

[ "$skipped" -eq 0 ] || echo "($skipped skipped)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
