#!/usr/bin/env bash
# Builds the Python package's wheel against a native build tree's
# libcorvell.so.1 (build-wheel.sh) and installs it offline into a directory
# of its own (not the system's): put that directory on PYTHONPATH.
#
#   python/build-package.sh NATIVE_BUILD_DIR TARGET_DIR
#
# CORVELL_PYTHON names the interpreter (default: Debian's /usr/bin/python3).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: build-package.sh NATIVE_BUILD_DIR TARGET_DIR}"
target="${2:?usage: build-package.sh NATIVE_BUILD_DIR TARGET_DIR}"
python="${CORVELL_PYTHON:-/usr/bin/python3}"
[ -x "$python" ] || python="$(command -v python3)"

wheels="$(mktemp -d)"
trap 'rm -rf "$wheels"' EXIT
wheel="$("$here/build-wheel.sh" "$build" "$wheels" | tail -n 1)"
rm -rf "$target"
PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore PIP_NO_CACHE_DIR=1 \
  "$python" -m pip install --quiet --no-deps --no-index --target "$target" "$wheel"
