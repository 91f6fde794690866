#!/usr/bin/env bash
# Runs identity_test.py: Corvell.dll, libcorvell.so.1, both libcorvell-1.dll
# and the Python package on the same cases. Needs all three build trees
# (scripts/test.sh builds native, win32 and win64 in that order).
#
#   identity-test.sh NATIVE_TREE WIN32_TREE WIN64_TREE
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
absolute() { (cd "$1" && pwd); }
# Each tree must be built; a missing one is named with the preset that
# builds it.
check_tree() {  # PRESET TREE PROGRAM...
  local preset="$1" tree="$2"
  shift 2
  for program in "$@"; do
    if [ -z "$tree" ] || [ ! -e "$tree/$program" ]; then
      echo "identity-test: missing ${tree:-<no $preset tree given>}/$program:" \
           "build the $preset preset first (cmake --preset $preset && cmake --build --preset $preset)" >&2
      exit 1
    fi
  done
}
check_tree native "${1:-}" tests/capi/capi_batch tools/corvell/corvell
check_tree win32 "${2:-}" bin/dll_batch_oracle.exe bin/Corvell.dll bin/capi_batch.exe
check_tree win64 "${3:-}" bin/capi_batch.exe
native="$(absolute "$1")"
win32="$(absolute "$2")"
win64="$(absolute "$3")"
python="${CORVELL_PYTHON:-/usr/bin/python3}"
[ -x "$python" ] || python="$(command -v python3)"

site="$(mktemp -d)"
trap 'rm -rf "$site"' EXIT
"$root/python/build-package.sh" "$native" "$site/packages"

# Both prefixes made ready, their servers and their own processes
# (services.exe and the rest, which outlive a program) started with no pipe
# of ours, so the test's runs end as soon as the programs do.
prefix64="$(. "$root/scripts/wine64-env.sh" && echo "$WINEPREFIX")"
# shellcheck source=../../scripts/wine-env.sh
. "$root/scripts/wine-env.sh" </dev/null >/dev/null 2>&1
prefix32="$WINEPREFIX"
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true

# The published vectors beside the checkout (CORVELL_PEER_VECTORS elsewhere).
vectors="${CORVELL_PEER_VECTORS:-$root/../shared/peer-vectors}"
PYTHONPATH="$site/packages" PYTHONDONTWRITEBYTECODE=1 "$python" "$root/tests/capi/identity_test.py" \
  --native "$native/tests/capi/capi_batch" \
  --dll-oracle "$win32/bin/dll_batch_oracle.exe" \
  --x86 "$win32/bin/capi_batch.exe" \
  --x64 "$win64/bin/capi_batch.exe" \
  --tool "$native/tools/corvell/corvell" \
  --wine32-prefix "$prefix32" --wine64-prefix "$prefix64" \
  --wine64 "${CORVELL_WINE64:-/usr/lib/wine/wine64}" \
  --vectors "$vectors"
