#!/usr/bin/env bash
# Reads libcorvell-1.dll's export and import tables, and the imports of the
# test programs beside it: the DLL must be named libcorvell-1.dll, export
# exactly the functions that corvell_c.h declares (undecorated, as
# corvell_c.def lists them) and, like every program here, import nothing but
# Windows system DLLs (and the programs libcorvell-1.dll).
#
#   check-pe-tables.sh OBJDUMP DEF HEADER DLL [EXE ...]
set -euo pipefail
objdump="$1" def="$2" header="$3" dll="$4"
shift 4
. "$(dirname "$0")/api-names.sh"
status=0

declared="$(header_names "$header")"
[ -n "$declared" ] || { echo "FAIL: no functions found in $header"; exit 1; }
[ "$(def_names "$def")" = "$declared" ] || { echo "FAIL: $def lists other names than $header"; status=1; }

check_imports() {  # FILE ALLOWED
  local name
  local imports
  imports="$("$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')"
  [ -n "$imports" ] || { echo "FAIL: $1 has no import table"; status=1; }
  for name in $imports; do
    case " $2 " in
      *" $name "*) echo "import ok: $(basename "$1") <- $name" ;;
      *) echo "FAIL: $(basename "$1") imports $name, which is not a Windows system DLL"; status=1 ;;
    esac
  done
}

check_imports "$dll" "kernel32.dll msvcrt.dll"
for exe in "$@"; do check_imports "$exe" "kernel32.dll msvcrt.dll libcorvell-1.dll"; done

dump="$("$objdump" -p "$dll")"
module="$(printf '%s\n' "$dump" | sed -n 's/^Name[[:space:]]\+[0-9a-fA-F]\+ //p')"
[ "$module" = "libcorvell-1.dll" ] || { echo "FAIL: module name '$module'"; status=1; }
names="$(printf '%s\n' "$dump" |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]\+\] \([^ +][^ ]*\)$/\1/p' | sort)"
if [ "$names" != "$declared" ]; then
  echo "FAIL: the export table is not the declared functions"
  diff <(echo "$declared") <(echo "$names") || true
  status=1
else
  echo "exports ok: $(echo "$names" | wc -l) functions of corvell_c.h, nothing else"
fi
exit $status
