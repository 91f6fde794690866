# Sourced by the release tests: unpacks the release archive into a fresh
# temporary folder (removed on exit) and sets $top to its top folder.
set -euo pipefail
release_tests="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
project_root="$(cd "$release_tests/../.." && pwd)"

release_unpack() {
  local zip="$1"
  work="$(mktemp -d "${TMPDIR:-/tmp}/corvell-release-test.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  python3 -m zipfile -e "$zip" "$work/unpacked"
  top="$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)"
  if [ "$(printf '%s\n' "$top" | wc -l)" -ne 1 ] || [ -z "$top" ]; then
    echo "release test: $zip has not exactly one top folder" >&2
    exit 1
  fi
}
