#!/usr/bin/env bash
# The SQLite extension's tests: shell.sql in the sqlite3 shell against
# expected/shell.out, then the Python tests (Python's sqlite3 loading the
# extension) with the Python package built against the same native tree.
#
#   extensions/sqlite/run-tests.sh NATIVE_BUILD_DIR EXTENSION_FILE
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:?usage: run-tests.sh NATIVE_BUILD_DIR EXTENSION_FILE}"
extension="${2:?usage: run-tests.sh NATIVE_BUILD_DIR EXTENSION_FILE}"
extension="$(cd "$(dirname "$extension")" && pwd)/$(basename "$extension")"
python="${CORVELL_PYTHON:-/usr/bin/python3}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$root/extensions/check-module.sh" "$extension" 'sqlite3_corvell_init'
# The shell loads the extension by its path without the .so, as users do.
(cd "$here" && sqlite3 -batch :memory: ".load ${extension%.so}" ".read shell.sql") >"$work/shell.out" 2>&1 || true
diff -u "$here/expected/shell.out" "$work/shell.out"
echo "sqlite shell: as expected"

# The migration's statements are those docs/databases.md shows.
"$python" - "$root/docs/databases.md" "$here"/migration/*.sql <<'PY'
import sys
doc = open(sys.argv[1], encoding="utf-8").read()
for path in sys.argv[2:]:
    lines = [line for line in open(path, encoding="utf-8").read().split("\n") if not line.startswith("--")]
    if "\n".join("    " + line if line else "" for line in lines).strip("\n") not in doc:
        sys.exit(f"docs/databases.md does not show the statements of {path} as they are")
PY

"$root/python/build-package.sh" "$build" "$work/packages"
cd "$root"
CORVELL_SQLITE_EXTENSION="$extension" PYTHONPATH="$work/packages" PYTHONDONTWRITEBYTECODE=1 \
  "$python" -m pytest -q -p no:cacheprovider --rootdir "$root" "$here"
