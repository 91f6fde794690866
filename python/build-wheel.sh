#!/usr/bin/env bash
# Builds the Python package's wheel offline, with pip and Debian's
# setuptools, against a CMake build tree's libcorvell.so.1:
#
#   python/build-wheel.sh BUILD_DIR OUT_DIR
#
# OUT_DIR gets corvell-<version>-<python tag>-linux_<arch>.whl. By default
# the wheel carries the library beside the extension (run path $ORIGIN), so
# it installs on another machine with the same Python and needs nothing
# else; CORVELL_LIBRARY=system links the system's library instead (the
# Debian package). The build runs on a copy of python/ in a fresh folder,
# so no earlier build is reused and the checkout gets no build files.
# CORVELL_PYTHON names the interpreter (default: Debian's /usr/bin/python3);
# SOURCE_DATE_EPOCH, when set, dates the wheel's members.
set -euo pipefail
# The wheel records each member's mode as the build made it: the usual
# modes, whatever the caller's umask, so that every build gives the same
# bytes.
umask 022
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(cd "${1:?usage: build-wheel.sh BUILD_DIR OUT_DIR}" && pwd)"
out="${2:?usage: build-wheel.sh BUILD_DIR OUT_DIR}"
python="${CORVELL_PYTHON:-/usr/bin/python3}"
[ -x "$python" ] || python="$(command -v python3)"
[ -e "$build/src/CApi/libcorvell.so.1" ] || {
  echo "build-wheel: no libcorvell.so.1 in $build/src/CApi: build the tree first" >&2
  exit 1
}
version="$(sed -n 's/^project(Corvell VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || { echo "build-wheel: no project version in CMakeLists.txt" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A fixed folder name inside the temporary one: the compiler sees the same
# paths in every build.
mkdir "$work/corvell-python"
cp -r "$here/pyproject.toml" "$here/setup.py" "$here/README.md" "$here/corvell" "$work/corvell-python/"
rm -rf "$work/corvell-python/corvell/__pycache__" "$work/corvell-python/corvell/_version.py" \
       "$work/corvell-python/corvell/"*.so*
mkdir -p "$out"
CORVELL_VERSION="$version" CORVELL_INCLUDE_DIR="$root/include" CORVELL_LIBRARY_DIR="$build/src/CApi" \
  PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore PIP_NO_CACHE_DIR=1 \
  "$python" -m pip wheel --quiet --no-deps --no-build-isolation --no-index \
    --wheel-dir "$work/wheel" "$work/corvell-python"
wheel="$(ls "$work/wheel"/corvell-*.whl)"
cp "$wheel" "$out/"
echo "$out/$(basename "$wheel")"
