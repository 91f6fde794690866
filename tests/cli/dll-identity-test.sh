#!/usr/bin/env bash
# The corvell tool against Corvell.dll: every case of the table runs through
# the native tool, through the DLL (corvell_dll_oracle under Wine, calling
# it as a host does) and through corvell.exe under Wine, and the three must
# give the same bytes, the same exit status and, for a refused value, the
# same message.
#
#   dll-identity-test.sh NATIVE_TOOL ORACLE_EXE CORVELL_EXE
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
native="${1:?usage: dll-identity-test.sh NATIVE_TOOL ORACLE_EXE CORVELL_EXE}"
oracle="${2:?}"
exe="${3:?}"
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
native="$(absolute "$native")"
oracle="$(absolute "$oracle")"
exe="$(absolute "$exe")"
for program in "$native" "$oracle" "$exe"; do
  if [ ! -x "$program" ]; then
    echo "dll-identity-test: missing $program" >&2
    [ "$program" = "$native" ] &&
      echo "dll-identity-test: build the native preset first (cmake --preset native && cmake --build --preset native); the win32 preset finds its tree through CORVELL_NATIVE_TREE" >&2
    exit 1
  fi
done
# shellcheck source=../../scripts/wine-env.sh
. "$root/scripts/wine-env.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# Every case below stands on the oracle: make sure it reaches the DLL.
printf 'abc' > probe.txt
if ! wine "$oracle" hash probe.txt - probe.out 8 || [ "$(cat probe.out 2>/dev/null)" != A9993E36 ]; then
  echo "dll-identity-test: the oracle cannot call Corvell.dll" >&2
  exit 1
fi

passed=0
failed=0
hex() { od -An -v -tx1 | tr -d ' \n' | tr a-f A-F; }
mk() { printf '%b' "$2" > "$1"; }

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

# shows a result file for a failure message
show() { if [ -e "$1" ]; then hex < "$1"; else echo "(no file)"; fi; }
# The tool warns about keys that the DLL takes without a word (empty, longer
# than 8 bytes): those lines are the tool's own, not part of an answer.
drop_key_warnings() { local f; for f in "$@"; do sed -i "/^corvell: warning: .*key/d" "$f"; done; }

PARTIAL="Error: the cipher text does not end on a whole block"

# same NAME OPERATION TEXT_FILE KEY_FILE [DIGITS]: one value through the
# three, the tools reading it as the DLL does (--lenient). The native tool
# and corvell.exe write with -o, so a refused value leaves no file for them
# as for the oracle; the results stay in d.bin (the DLL's), n.bin and
# e.bin. Then, for decryption, the native tool's strict reading: the DLL's
# answer where the DLL reads the whole value, else the refusal.
same() {
  local name="$1" operation="$2" text="$3" key="$4" digits="${5:-}"
  local args=("$operation" -i "$text")
  [ "$operation" = hash ] || args+=(--key-file "$key")
  [ -z "$digits" ] || args+=(--digits "$digits")
  case "$operation" in
    encrypt-hex | hash) args+=(-n) ;;
    decrypt | decrypt-hex) args+=(--lenient) ;;
  esac
  rm -f d.bin n.bin e.bin
  wine "$oracle" "$operation" "$text" "$key" d.bin ${digits:+"$digits"} 2>d.err
  local d_rc=$?
  env -u CORVELL_KEY "$native" "${args[@]}" -o n.bin 2>n.err
  local n_rc=$?
  env -u CORVELL_KEY wine "$exe" "${args[@]}" -o e.bin 2>e.err
  local e_rc=$?
  drop_key_warnings n.err e.err

  local problems=()
  [ "$d_rc" = 0 ] || [ "$d_rc" = 1 ] || problems+=("the oracle failed ($d_rc): $(cat d.err)")
  [ "$n_rc" = "$d_rc" ] || problems+=("native exit status $n_rc, DLL $d_rc: $(cat n.err)")
  [ "$e_rc" = "$d_rc" ] || problems+=("corvell.exe exit status $e_rc, DLL $d_rc: $(cat e.err)")
  if [ "$d_rc" = 0 ]; then
    cmp -s d.bin n.bin || problems+=("native $(show n.bin), DLL $(show d.bin)")
    cmp -s d.bin e.bin || problems+=("corvell.exe $(show e.bin), DLL $(show d.bin)")
  else
    # The same message, and no output file from anyone.
    cmp -s d.err n.err || problems+=("native said '$(cat n.err)', DLL '$(cat d.err)'")
    cmp -s d.err e.err || problems+=("corvell.exe said '$(cat e.err)', DLL '$(cat d.err)'")
    [ ! -e n.bin ] || problems+=("native wrote n.bin for a refused value")
    [ ! -e e.bin ] || problems+=("corvell.exe wrote e.bin for a refused value")
  fi
  case "$operation" in decrypt | decrypt-hex) strict "$operation" "$text" "$key" ;; esac
  report "$name" ${problems[@]+"${problems[@]}"}
}

# strict OPERATION TEXT_FILE KEY_FILE: adds to `problems` of same(). The
# strict reading of decrypt-hex takes one line ending at the end of the
# input as the end of a line, not as digits: the DLL's answer is then the
# one for the value without it.
strict() {
  local operation="$1" text="$2" key="$3" value="$2" unit=8
  local d_rc=$d_rc
  if [ "$operation" = decrypt-hex ]; then
    unit=16
    perl -0777 -pe 's/\r?\n\z//' "$text" > s.value
    if ! cmp -s s.value "$text"; then
      value=s.value
      rm -f d.bin
      wine "$oracle" "$operation" "$value" "$key" d.bin 2>d.err
      d_rc=$?
    fi
  fi
  rm -f s.bin
  env -u CORVELL_KEY "$native" "$operation" -i "$text" --key-file "$key" -o s.bin 2>s.err
  local s_rc=$?
  drop_key_warnings s.err
  if [ "$d_rc" != 0 ]; then
    [ "$s_rc" = 1 ] && cmp -s d.err s.err ||
      problems+=("strict: exit status $s_rc, '$(cat s.err)'; DLL '$(cat d.err)'")
  elif [ $(($(wc -c < "$value") % unit)) != 0 ]; then
    [ "$s_rc" = 1 ] && [ "$(head -n 1 s.err)" = "$PARTIAL" ] && [ ! -e s.bin ] ||
      problems+=("strict: exit status $s_rc, '$(cat s.err)', want the part block refused")
  else
    [ "$s_rc" = 0 ] && cmp -s d.bin s.bin ||
      problems+=("strict: exit status $s_rc, $(show s.bin), DLL $(show d.bin): $(cat s.err)")
  fi
}

# -------------------------------------------------------------- the table
# Keys as key files. None ends in a line break, which the tool (and not the
# DLL) would drop from a key file.
keys=("key" "" "12345678XYZ" "\xff\x80\x01\xfe\x7f")
# Texts, two of which end in NUL and are refused.
all=""
for i in $(seq 0 255); do all+="$(printf '\\x%02x' "$i")"; done
texts=("" "a" "Hello, World!" "a\0b" "\0\0x" "abcdefgh" "abcdefghi" "x\ny\r\n" "${all}x" "a\0" "\0")

k=0
for key in "${keys[@]}"; do
  mk "k$k" "$key"
  t=0
  for text in "${texts[@]}"; do
    mk "t$t" "$text"
    label="text $t under key $k"
    same "encrypt, $label" encrypt "t$t" "k$k"
    if [ -s d.bin ]; then
      cp d.bin "c$t"
      same "decrypt of its cipher, $label" decrypt "c$t" "k$k"
      if cmp -s "t$t" d.bin; then report "the DLL decrypts back, $label"
      else report "the DLL decrypts back, $label" "got $(show d.bin), want $(show "t$t")"; fi
    fi
    same "encrypt-hex, $label" encrypt-hex "t$t" "k$k"
    if [ -s d.bin ]; then
      cp d.bin "h$t"
      same "decrypt-hex of its cipher, $label" decrypt-hex "h$t" "k$k"
      tr A-F a-f < "h$t" > "l$t"
      same "decrypt-hex in small letters, $label" decrypt-hex "l$t" "k$k"
    fi
    t=$((t + 1))
  done
  k=$((k + 1))
done

# Cipher texts that no encryption wrote: part blocks, blocks that decrypt to
# NULs inside and at the end, wrong digits, odd lengths.
mk r.short '\x01\x02\x03\x04\x05'
mk r.part 'DEDB143C0E2D3DCD00ACD55E1FCFD508\x01\x02\x03'
mk r.pattern "$(for i in $(seq 1 40); do printf '\\x%02x' $((i * 37 % 256)); done)"
same "decrypt of 5 bytes" decrypt r.short k0
same "decrypt of 2 blocks and 3 bytes" decrypt r.part k0
same "decrypt of 40 patterned bytes" decrypt r.pattern k0
same "decrypt of 40 patterned bytes, binary key" decrypt r.pattern k3
mk x.nulend 'DEDB143C0E2D3DCD00ACD55E1FCFD5085BA9E447F34A3EE7'
mk x.odd 'DEDB143C0E2D3DCD00ACD55E1FCFD508Z'
mk x.part 'DEDB143C0E2D3DCD00ACD55E1FCFD508ABCD'
mk x.one 'Z'
mk x.zz 'zz'
mk x.G '0G'
mk x.blank 'DEDB143C0E2D3DCD00ACD55E1FCFD5 8'
mk x.late 'DEDB143C0E2D3DCD00ACD55E1FCFD508zz'
mk x.newline 'DEDB143C0E2D3DCD00ACD55E1FCFD508\n'
mk x.crlf 'DEDB143C0E2D3DCD00ACD55E1FCFD508\r\n'
for case in nulend odd part one zz G blank late newline crlf; do
  same "decrypt-hex of $case" decrypt-hex "x.$case" k0
done

# HashString's digit counts, on texts short, with NULs, and of many blocks.
mk s.abc 'abc'
mk s.nul 'a\0b'
for i in $(seq 1 12); do cat t8; done > s.long   # 3084 bytes
for text in t0 s.abc s.nul s.long; do
  for digits in -2147483648 -1 0 1 8 29 30 31 2147483647; do
    same "hash of $text, $digits digits" hash "$text" - "$digits"
  done
done

# -------------------------------------------------------------- records
# A column of values, one a record, some bad: the tool's output must be
# what the DLL gives value by value, with each record's ending kept (the
# last line ends in "\r\n"), CORVELL-ERROR for each bad value with
# --keep-going, and "line N: " (or "record N: ") and the DLL's message for
# it, then the summary.
#
# records NAME SEPARATOR OPERATION "ARGS" VALUE_FILE...: SEPARATOR is lines
# or nul.
records() {
  local name="$1" separator="$2" operation="$3" extra="$4"
  shift 4
  local want_out=want.out want_err=want.err keep_going=0 number=0 stopped=0 bad=0
  local noun=line nouns=lines flag=--lines
  if [ "$separator" = nul ]; then noun=record; nouns=records; flag=-z; fi
  [[ " $extra " == *" --keep-going "* ]] && keep_going=1
  : > column.txt
  : > "$want_out"
  : > "$want_err"
  local value digits="" ending
  [[ "$extra" =~ --digits\ (-?[0-9]+) ]] && digits="${BASH_REMATCH[1]}"
  for value in "$@"; do
    number=$((number + 1))
    ending='\n'
    [ "$number" -eq $# ] && ending='\r\n'
    [ "$separator" = nul ] && ending='\0'
    cat "$value" >> column.txt
    printf "$ending" >> column.txt
    [ "$stopped" = 1 ] && continue
    rm -f d.bin
    wine "$oracle" "$operation" "$value" k0 d.bin ${digits:+"$digits"} 2>d.err
    case $? in
      0)
        cat d.bin >> "$want_out"
        printf "$ending" >> "$want_out"
        ;;
      1)
        bad=$((bad + 1))
        printf '%s %d: %s\n' "$noun" "$number" "$(cat d.err)" >> "$want_err"
        if [ "$keep_going" = 1 ]; then
          printf "CORVELL-ERROR$ending" >> "$want_out"
        else
          printf 'corvell: stopped at %s %d, the first bad one; --keep-going converts them all\n' \
            "$noun" "$number" >> "$want_err"
          stopped=1
        fi
        ;;
      *)
        report "$name" "the oracle failed on $value: $(cat d.err)"
        return
        ;;
    esac
  done
  if [ "$keep_going" = 1 ] && [ "$bad" -gt 0 ]; then
    printf 'corvell: %d of %d %s failed; each is CORVELL-ERROR in the output\n' \
      "$bad" "$number" "$nouns" >> "$want_err"
  fi
  local want_rc=0
  [ "$bad" -gt 0 ] && want_rc=1
  # $extra is split into its words on purpose.
  # shellcheck disable=SC2206
  local args=("$operation" "$flag" $extra -i column.txt)
  [ "$operation" = hash ] || args+=(--key-file k0)
  [ "$operation" = decrypt-hex ] && args+=(--lenient)
  local problems=() tool rc
  for tool in native exe; do
    if [ "$tool" = native ]; then
      env -u CORVELL_KEY "$native" "${args[@]}" >got.out 2>got.err
    else
      env -u CORVELL_KEY wine "$exe" "${args[@]}" >got.out 2>got.err
    fi
    rc=$?
    drop_key_warnings got.err
    [ "$rc" = "$want_rc" ] || problems+=("$tool: exit status $rc, want $want_rc")
    cmp -s got.out "$want_out" || problems+=("$tool: stdout $(show got.out), want $(show "$want_out")")
    cmp -s got.err "$want_err" || problems+=("$tool: stderr '$(cat got.err)', want '$(cat "$want_err")'")
  done
  report "$name" ${problems[@]+"${problems[@]}"}
}

mk v.hello 'Hello, World!'
mk v.abc 'abc'
mk v.empty ''
mk v.nulin 'a\0b'
mk v.nulend 'a\0'
mk v.cr 'x\ry'
mk v.nl 'x\ny'
records "encrypt-hex --lines, stops at a bad value" lines encrypt-hex "" v.hello v.abc v.empty v.nulend v.nulin
records "encrypt-hex --lines --keep-going" lines encrypt-hex "--keep-going" v.hello v.abc v.empty v.nulend v.nulin v.cr
records "encrypt-hex -z --keep-going" nul encrypt-hex "--keep-going" v.hello v.nl v.empty v.cr
for value in v.hello v.abc v.nulin v.cr v.nl; do
  wine "$oracle" encrypt-hex "$value" k0 "h.$value" 2>/dev/null
done
records "decrypt-hex --lines --keep-going" lines decrypt-hex "--keep-going" h.v.hello x.zz h.v.abc v.empty h.v.nulin x.late h.v.cr
records "decrypt-hex --lines, stops at a bad value" lines decrypt-hex "" h.v.hello h.v.abc x.G h.v.nulin
records "decrypt-hex -z" nul decrypt-hex "--keep-going" h.v.hello h.v.nl x.zz v.empty h.v.cr
records "hash --lines --digits 12" lines hash "--digits 12" v.hello v.abc v.empty v.nulin v.nulend
records "hash -z" nul hash "" v.hello v.nl v.empty v.cr

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
