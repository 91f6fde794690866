#!/usr/bin/env bash
# Puts the Windows C library's release files of two build trees, the 32-bit
# one (win32 or release preset) and the 64-bit one (win64 or release-win64),
# into the archive corvell-c-<version>-windows.zip:
#
#   x86/bin/libcorvell-1.dll   x86/lib/libcorvell.dll.a   x86/lib/corvell.lib
#   x64/bin/libcorvell-1.dll   x64/lib/libcorvell.dll.a   x64/lib/corvell.lib
#   include/corvell_c.h  include/corvell_messages.h  corvell_c.def
#   COMMIT  LICENSE  SHA256SUMS
#
#   bash scripts/c-library-archive.sh BUILD_X86 BUILD_X64 OUT_DIR
#
# Both trees must have been configured from the same commit and with the
# same SOURCE_DATE_EPOCH (their COMMIT and SOURCE_DATE_EPOCH files agree);
# the members get that time, as the host archive's do, and the same files
# give the same bytes. Prints the archive's path.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
x86="${1:?usage: c-library-archive.sh BUILD_X86 BUILD_X64 OUT_DIR}"
x64="${2:?usage: c-library-archive.sh BUILD_X86 BUILD_X64 OUT_DIR}"
out="${3:?usage: c-library-archive.sh BUILD_X86 BUILD_X64 OUT_DIR}"
version="$(sed -n 's/^project(Corvell VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
for tree in "$x86:x86" "$x64:x64"; do
  dir="${tree%:*}" arch="${tree##*:}"
  for f in bin/libcorvell-1.dll lib/libcorvell.dll.a lib/corvell.lib; do
    [ -f "$dir/release/c-library/$arch/$f" ] || {
      echo "c-library-archive: no $arch/$f in $dir/release/c-library: build that tree first" >&2
      exit 1
    }
  done
done
for state in COMMIT SOURCE_DATE_EPOCH; do
  if ! cmp -s "$x86/$state" "$x64/$state"; then
    echo "c-library-archive: the trees were configured with different $state:" \
         "$(cat "$x86/$state" 2>/dev/null) and $(cat "$x64/$state" 2>/dev/null)" >&2
    exit 1
  fi
done
epoch="$(cat "$x86/SOURCE_DATE_EPOCH")"

name="corvell-c-$version-windows"
work="$(mktemp -d "${TMPDIR:-/tmp}/corvell-c-archive.XXXXXX")"
trap 'rm -rf "$work"' EXIT
stage="$work/$name"
mkdir -p "$stage/include"
cp -r "$x86/release/c-library/x86" "$x64/release/c-library/x64" "$stage/"
cp "$root/include/corvell_c.h" "$root/include/corvell_messages.h" "$stage/include/"
cp "$root/src/CApi/corvell_c.def" "$root/LICENSE" "$x86/COMMIT" "$stage/"
mkdir -p "$out"
python3 "$root/cmake/release_tool.py" archive --epoch "$epoch" "$stage" "$out/$name.zip"
echo "$out/$name.zip"
