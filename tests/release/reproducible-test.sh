#!/usr/bin/env bash
# reproducible-test.sh [REFERENCE_ZIP]
#
# Builds the release (the `release` and `release-win64` presets) twice from
# two copies of this source tree in different places, and requires
# byte-identical release files and archives: Corvell.dll, corvell.exe, their
# debug files, both import libraries, corvell-<version>-win32.zip, the x86 C
# library's files and corvell-c-<version>-windows.zip (x86 and x64); with
# REFERENCE_ZIP, that host archive too (the win32 test tree's). The copies
# hold the working tree's files as they are, committed or not (git's tracked
# and untracked files, less the ignored ones). Both builds get the same SOURCE_DATE_EPOCH (the
# environment's, else the commit's time) and the same commit id (the
# reference archive's COMMIT, else this tree's, as cmake/SourceState.cmake
# names it): the copies are no git checkouts.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
reference="${1:-}"
jobs="${CORVELL_JOBS:-$(nproc)}"

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || stat -c %Y "$root/CMakeLists.txt")"
fi
export SOURCE_DATE_EPOCH
if [ -z "${CORVELL_SOURCE_COMMIT:-}" ]; then
  if [ -n "$reference" ]; then
    CORVELL_SOURCE_COMMIT="$(python3 -c '
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
print(archive.read(next(n for n in archive.namelist() if n.endswith("/COMMIT"))).decode().strip())' "$reference")"
  else
    CORVELL_SOURCE_COMMIT="$(git -C "$root" rev-parse HEAD 2>/dev/null || echo unknown)"
    if [ "$CORVELL_SOURCE_COMMIT" != unknown ] && [ -n "$(git -C "$root" status --porcelain)" ]; then
      CORVELL_SOURCE_COMMIT="$CORVELL_SOURCE_COMMIT-modified"
    fi
  fi
fi
export CORVELL_SOURCE_COMMIT
echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH, commit $CORVELL_SOURCE_COMMIT"

work="$(mktemp -d "${TMPDIR:-/tmp}/corvell-reproducible.XXXXXX")"
trap 'rm -rf "$work"' EXIT
copies=("$work/one/corvell" "$work/second-build/in/a/deeper/folder")

list_sources() {
  if git -C "$root" rev-parse --show-toplevel >/dev/null 2>&1; then
    git -C "$root" ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ -f "$root/$f" ] && printf '%s\0' "$f"; done
  else
    (cd "$root" && find . -path ./build -prune -o -path ./dist -prune -o -type f -print0)
  fi
}
for copy in "${copies[@]}"; do
  mkdir -p "$copy"
  list_sources | (cd "$root" && tar --null -T - -cf -) | (cd "$copy" && tar -xf -)
done

for copy in "${copies[@]}"; do
  echo "== building in $copy"
  (cd "$copy" && cmake --preset release >/dev/null && cmake --build --preset release -j "$jobs" >/dev/null &&
   cmake --preset release-win64 >/dev/null && cmake --build --preset release-win64 -j "$jobs" >/dev/null &&
   bash scripts/c-library-archive.sh build/release build/release-win64 build/release/release >/dev/null)
done

passed=0 failed=0
first="${copies[0]}/build/release/release"
second="${copies[1]}/build/release/release"
zip_name="$(cd "$first" && ls corvell-*-win32.zip)"
for file in files/bin/Corvell.dll files/bin/corvell.exe files/debug/Corvell.dll.debug \
            files/debug/corvell.exe.debug files/lib/Corvell.lib files/lib/libCorvell.dll.a \
            c-library/x86/bin/libcorvell-1.dll c-library/x86/lib/corvell.lib \
            c-library/x86/lib/libcorvell.dll.a "$zip_name" "$(cd "$first" && ls corvell-c-*-windows.zip)"; do
  if cmp "$first/$file" "$second/$file"; then
    echo "ok   $file: the same bytes ($(sha256sum < "$first/$file" | cut -c1-64))"
    passed=$((passed + 1))
  else
    echo "FAIL $file differs between the two builds"
    failed=$((failed + 1))
  fi
done
if [ -n "$reference" ]; then
  if cmp "$first/$zip_name" "$reference"; then
    echo "ok   $reference is the same archive"
    passed=$((passed + 1))
  else
    echo "FAIL $reference differs from the builds here"
    failed=$((failed + 1))
  fi
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
