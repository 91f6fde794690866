#!/usr/bin/env bash
# Builds and installs the Python package offline, with pip and Debian's
# setuptools, against a native build tree's libcorvell.so.1, into a
# directory of its own (not the system's): put that directory on PYTHONPATH.
#
#   python/build-package.sh NATIVE_BUILD_DIR TARGET_DIR
#
# CORVELL_PYTHON names the interpreter (default: Debian's /usr/bin/python3).
# The build runs on a copy of python/, so the checkout gets no build files.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(cd "${1:?usage: build-package.sh NATIVE_BUILD_DIR TARGET_DIR}" && pwd)"
target="${2:?usage: build-package.sh NATIVE_BUILD_DIR TARGET_DIR}"
python="${CORVELL_PYTHON:-/usr/bin/python3}"
[ -x "$python" ] || python="$(command -v python3)"
[ -e "$build/src/CApi/libcorvell.so" ] || {
  echo "build-package: no libcorvell.so in $build/src/CApi: build the native tree first" >&2
  exit 1
}

source_copy="$(mktemp -d)"
trap 'rm -rf "$source_copy"' EXIT
cp -r "$here/pyproject.toml" "$here/setup.py" "$here/README.md" "$here/corvell" "$source_copy/"
rm -rf "$source_copy/corvell/__pycache__" "$target"
CORVELL_INCLUDE_DIR="$root/include" CORVELL_LIBRARY_DIR="$build/src/CApi" \
  PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore PIP_NO_CACHE_DIR=1 \
  "$python" -m pip install --quiet --no-build-isolation --no-index --target "$target" "$source_copy"
