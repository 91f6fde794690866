#!/usr/bin/env bash
# The Python package's tests: builds the package against the native tree's
# libcorvell.so.1 (build-package.sh) and runs pytest on python/tests and on
# the migration example's test in examples/.
#
#   python/run-tests.sh NATIVE_BUILD_DIR [PYTEST ARGUMENTS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${1:?usage: run-tests.sh NATIVE_BUILD_DIR [PYTEST ARGUMENTS]}"
shift
python="${CORVELL_PYTHON:-/usr/bin/python3}"
[ -x "$python" ] || python="$(command -v python3)"

site="$(mktemp -d)"
trap 'rm -rf "$site"' EXIT
"$here/build-package.sh" "$build" "$site/packages"
cd "$root"
PYTHONPATH="$site/packages" PYTHONDONTWRITEBYTECODE=1 \
  "$python" -m pytest -q -p no:cacheprovider --rootdir "$root" "$here/tests" "$root/examples" "$@"
