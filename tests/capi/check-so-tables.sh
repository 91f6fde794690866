#!/usr/bin/env bash
# Reads libcorvell.so.1's dynamic section and symbol table: the soname, the
# libraries it needs (the C library only), and the symbols it exports,
# which must be exactly the functions that corvell_c.h declares, all under
# the version node CORVELL_1, as corvell_c.def and corvell_c.map list them.
#
#   check-so-tables.sh DEF MAP HEADER LIBRARY
set -euo pipefail
def="$1" map="$2" header="$3" lib="$4"
. "$(dirname "$0")/api-names.sh"
status=0

declared="$(header_names "$header")"
[ -n "$declared" ] || { echo "FAIL: no functions found in $header"; exit 1; }
[ "$(def_names "$def")" = "$declared" ] || { echo "FAIL: $def lists other names than $header"; status=1; }
[ "$(map_names "$map")" = "$declared" ] || { echo "FAIL: $map lists other names than $header"; status=1; }

soname="$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ "$soname" = "libcorvell.so.1" ] || { echo "FAIL: soname '$soname'"; status=1; }

for needed in $(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  case "$needed" in
    libc.so.6 | libm.so.6 | ld-linux-x86-64.so.2) echo "needs ok: $needed" ;;
    *) echo "FAIL: needs $needed"; status=1 ;;
  esac
done

# Defined dynamic symbols; the version node itself shows as an absolute one.
exported="$(nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }')"
unversioned="$(printf '%s\n' "$exported" | grep -v '@@CORVELL_1$' || true)"
[ -z "$unversioned" ] || { echo "FAIL: exported outside CORVELL_1:"; echo "$unversioned"; status=1; }
names="$(printf '%s\n' "$exported" | sed 's/@.*//' | sort)"
if [ "$names" != "$declared" ]; then
  echo "FAIL: the exported symbols are not the declared functions"
  diff <(echo "$declared") <(echo "$names") || true
  status=1
else
  echo "exports ok: $(echo "$names" | wc -l) functions of corvell_c.h, nothing else"
fi
exit $status
