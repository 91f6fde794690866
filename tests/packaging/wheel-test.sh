#!/usr/bin/env bash
# Installs the Python wheel WHEEL offline into a fresh virtual environment in
# a folder of its own and runs the package's tests there, with the source
# tree and its build folders out of reach: as root (CI), inside a mount
# namespace in which an empty file system covers the source tree, so that
# any path into it (a run path, a build folder) would fail; otherwise the
# tree is only off every search path, as the output says.
#
#   wheel-test.sh WHEEL
#
# The wheel must carry its library beside the extension, with the run path
# $ORIGIN and no path of the machine that built it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
wheel="$(realpath "${1:?usage: wheel-test.sh WHEEL}")"
python="${CORVELL_PYTHON:-/usr/bin/python3}"
[ -x "$python" ] || python="$(command -v python3)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL $*"; status=1; }

# What the wheel holds.
mkdir "$work/unpacked"
(cd "$work/unpacked" && "$python" -m zipfile -e "$wheel" .)
ext="$(ls "$work/unpacked"/corvell/_corvell*.so)"
[ -e "$work/unpacked/corvell/libcorvell.so.1" ] || fail "the wheel has no corvell/libcorvell.so.1"
runpath="$(readelf -d "$ext" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
[ "$runpath" = '$ORIGIN' ] || fail "the extension's run path is '$runpath', not \$ORIGIN"
! readelf -d "$ext" | grep -q '(RPATH)' || fail "the extension has an RPATH"
if grep -rlF "$root" "$work/unpacked" >/dev/null; then
  fail "the wheel names the source tree's path $root: $(grep -rlF "$root" "$work/unpacked" | tr '\n' ' ')"
fi
[ $status -eq 0 ] && echo "ok   the wheel carries libcorvell.so.1, run path \$ORIGIN, no build path"

# A fresh environment elsewhere; Debian's pytest comes from the system's
# site-packages, the package only from the wheel.
place="$work/elsewhere"
mkdir -p "$place"
cp "$wheel" "$place/"
cp -r "$root/python/tests" "$place/tests"
"$python" -m venv --system-site-packages "$place/venv"
PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1 \
  "$place/venv/bin/python" -m pip install --quiet --no-index --no-deps "$place/$(basename "$wheel")"

cat > "$place/run.sh" <<'RUN'
set -eu
cd "$1"
venv="$1/venv/bin/python"
module="$("$venv" -c 'import corvell._corvell as m; print(m.__file__)')"
case "$module" in
  "$1"/venv/*) echo "ok   corvell imported from the environment: ${module#$1/}" ;;
  *) echo "FAIL corvell imported from $module"; exit 1 ;;
esac
"$venv" -c 'import corvell; print("ok   corvell", corvell.__version__)'
PYTHONDONTWRITEBYTECODE=1 "$venv" -m pytest -q -p no:cacheprovider tests
RUN
if [ "$(id -u)" -eq 0 ] &&
   unshare --mount sh -c 'mount -t tmpfs -o ro corvell-probe "$1"' sh "$root" 2>/dev/null; then
  echo "== the package's tests, with an empty file system over $root"
  unshare --mount sh -c 'mount -t tmpfs -o ro corvell-hidden "$1" && [ -z "$(ls -A "$1")" ] && sh "$2/run.sh" "$2"' \
    sh "$root" "$place" || fail "the package's tests in the fresh environment"
else
  echo "== the package's tests (no mount namespace here, not root or not allowed: the source" \
       "tree is off every search path, not hidden)"
  env -u PYTHONPATH -u LD_LIBRARY_PATH sh "$place/run.sh" "$place" ||
    fail "the package's tests in the fresh environment"
fi
[ $status -eq 0 ] && echo "ok   wheel $(basename "$wheel")"
exit $status
