#!/usr/bin/env bash
# Builds and runs the programs that a Markdown file (the README) shows, and
# holds their output against the output it shows beside them.
#
#   readme-programs-test.sh FILE.md Corvell.dll C-COMPILER INCLUDE-DIR
#
# A program is a fenced block under the comment line
#   <!-- readme-test: program NAME.c -->
# and the output it must print, if shown, a fenced block under
#   <!-- readme-test: output NAME.c -->
# Each program is cross-built with the given compiler (-Wall -Wextra
# -Werror, against INCLUDE-DIR), run under Wine in a folder of its own with
# a copy of Corvell.dll beside it, and must import only Windows system
# DLLs, exit 0 and print exactly the output shown (line ends aside). A file without programs fails, so that
# losing the markers cannot go unnoticed.
set -euo pipefail
readme="$1" dll="$2" cc="$3" include="$4"
objdump="${OBJDUMP:-i686-w64-mingw32-objdump}"
root="$(cd "$(dirname "$0")/../.." && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Extract the marked blocks: NAME for a program, NAME.expected for its
# output. Reports a marker without a block and a name used twice.
awk -v dir="$work" '
  function fail(message) { printf "%s:%d: %s\n", FILENAME, FNR, message > "/dev/stderr"; bad = 1; exit 1 }
  match($0, /^<!-- readme-test: (program|output) [A-Za-z0-9_.-]+ -->$/) {
    split($0, f, " "); kind = f[3]; name = f[4]
    file = dir "/" name (kind == "output" ? ".expected" : "")
    if (file in seen) fail("second " kind " block named " name)
    seen[file] = 1; want_fence = 1; next
  }
  /^<!-- readme-test:/ { fail("not a readme-test marker: " $0) }
  want_fence {
    if ($0 !~ /^```/) fail("a readme-test marker must stand right above a fenced block")
    want_fence = 0; inside = 1; printf "" > file; next
  }
  inside && /^```/ { inside = 0; close(file); next }
  inside { print > file }
  END { if (!bad && (want_fence || inside)) fail("the marked block does not end") }
' "$readme"

shopt -s nullglob
programs=("$work"/*.c)
if [ "${#programs[@]}" -eq 0 ]; then
  echo "readme-test: $readme marks no program (<!-- readme-test: program NAME.c -->)" >&2
  exit 1
fi
for expected in "$work"/*.expected; do
  name="${expected##*/}"
  [ -f "${expected%.expected}" ] || { echo "readme-test: the output of ${name%.expected} has no program" >&2; exit 1; }
done

# shellcheck source=../../scripts/wine-env.sh
. "$root/scripts/wine-env.sh"
failures=0
for source in "${programs[@]}"; do
  name="${source##*/}"
  run="$work/${name%.c}"
  mkdir "$run"
  cp "$dll" "$run/"
  if ! "$cc" -Wall -Wextra -Werror -I "$include" -o "$run/${name%.c}.exe" "$source" -static; then
    echo "FAIL $name: does not compile" >&2
    failures=$((failures + 1))
    continue
  fi
  imports="$("$objdump" -p "$run/${name%.c}.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')" ||
    imports=""
  foreign="$(printf '%s\n' "$imports" | grep -vxE 'kernel32\.dll|msvcrt\.dll|user32\.dll|advapi32\.dll|ole32\.dll|shell32\.dll' || true)"
  if [ -z "$imports" ] || [ -n "$foreign" ]; then
    echo "FAIL $name: imports ${foreign:-nothing}, not only Windows system DLLs" >&2
    failures=$((failures + 1))
    continue
  fi
  rc=0
  (cd "$run" && wine "./${name%.c}.exe" </dev/null >"$run/output.raw" 2>&1) || rc=$?
  tr -d '\r' <"$run/output.raw" >"$run/output"
  if [ "$rc" -ne 0 ]; then
    echo "FAIL $name: exit $rc" >&2
    cat "$run/output" >&2
    failures=$((failures + 1))
  elif [ -f "$source.expected" ] && ! diff -u "$source.expected" "$run/output"; then
    echo "FAIL $name: its output is not the output $readme shows (diff above: shown, then printed)" >&2
    failures=$((failures + 1))
  else
    shown=""
    [ -f "$source.expected" ] && shown=", output as shown"
    echo "ok   $name$shown"
  fi
done
echo "$(( ${#programs[@]} - failures )) passed, $failures failed"
[ "$failures" -eq 0 ]
