#!/usr/bin/env bash
# Builds the Debian packages of debian/ (dpkg-buildpackage, debhelper) from a
# copy of the source tree and writes the .deb files into OUT_DIR:
#
#   bash scripts/build-debs.sh [OUT_DIR]     (default: dist/)
#
# The copy holds the files git knows of (tracked, and new ones not ignored),
# or, outside git, the tree without build/ and dist/: no earlier build folder
# goes in. The packages' time stamps come from SOURCE_DATE_EPOCH (the
# environment's, else debian/changelog's date), and dpkg-buildflags maps the
# build folder's path away, so two builds give the same bytes. No debug
# symbol packages are made (DEB_BUILD_OPTIONS=noddebs).
#
# A package added to debian/control (with its .install file) is built and
# copied here with the others: this script names none of them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/dist}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
version="$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)"

work="$(mktemp -d "${TMPDIR:-/tmp}/corvell-deb.XXXXXX")"
trap 'rm -rf "$work"' EXIT
src="$work/corvell-$version"
mkdir "$src"
cd "$root"
if git rev-parse --show-toplevel >/dev/null 2>&1 &&
   [ "$(cd "$(git rev-parse --show-toplevel)" && pwd -P)" = "$(pwd -P)" ]; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$src"
else
  tar --exclude=./build --exclude=./dist --exclude=./.git -cf - . | tar -xf - -C "$src"
fi

echo "== Debian packages of corvell $version (in $src)"
(cd "$src" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-} noddebs" \
   dpkg-buildpackage -b -us -uc >"$work/build.log" 2>&1) || {
  tail -n 60 "$work/build.log" >&2
  echo "build-debs: dpkg-buildpackage failed (last lines above)" >&2
  exit 1
}
debs=("$work"/*.deb)
for deb in "${debs[@]}"; do
  cp "$deb" "$out/"
  echo "$out/$(basename "$deb")"
done
