#!/usr/bin/env bash
# Reads Corvell.dll's import and export tables and fails on anything a host
# could trip over: an import from a DLL that is not part of Windows, a
# missing or extra export, a wrong ordinal, a decorated name, a wrong module
# name or ordinal base.
set -euo pipefail
dll="$1"
objdump="${OBJDUMP:-i686-w64-mingw32-objdump}"
dump="$("$objdump" -p "$dll")"
status=0

allowed=" kernel32.dll ntdll.dll msvcrt.dll advapi32.dll shell32.dll user32.dll ole32.dll "
imports="$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')"
if [ -z "$imports" ]; then echo "no import table found"; status=1; fi
for name in $imports; do
  case "$allowed" in
    *" $name "*) echo "import ok: $name" ;;
    *) echo "FAIL: imports $name, which is not a Windows system DLL"; status=1 ;;
  esac
done

expected="1 DeCryStrHex
2 DeCryStr
3 EncryStrHex
4 EncryStr
5 SelectDirectory
6 HashString
7 GetVolumeSerialNumber
8 GetCurrentUserName"

module="$(printf '%s\n' "$dump" | sed -n 's/^Name[[:space:]]\+[0-9a-fA-F]\+ //p')"
base="$(printf '%s\n' "$dump" | sed -n 's/^Ordinal Base[[:space:]]\+//p')"
[ "$module" = "Corvell.dll" ] || { echo "FAIL: module name '$module'"; status=1; }
[ "$base" = "1" ] || { echo "FAIL: ordinal base '$base'"; status=1; }

# "[   i] Name" lines of the name pointer table: i is the ordinal minus the base.
actual="$(printf '%s\n' "$dump" |
  sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]\+\)\] \([^ +][^ ]*\)$/\1 \2/p' |
  awk -v base="${base:-1}" '{ print $1 + base, $2 }' | sort -n)"
if [ "$actual" != "$expected" ]; then
  echo "FAIL: export table differs"
  echo "--- expected"; echo "$expected"
  echo "--- actual"; echo "$actual"
  status=1
else
  echo "exports ok: $(printf '%s\n' "$actual" | wc -l) names with their ordinals"
fi
exit $status
