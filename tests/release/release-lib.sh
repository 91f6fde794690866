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

# Starts Wine's session processes (services, explorer, ...) with no pipe of
# ours as their output. They outlive the program that started them, and a
# pipeline such as `wine X | tee` (run-wine-test.sh) or `$(wine X)` waits
# for every process that holds its pipe: started from inside one, they
# would hold it until the wineserver ends, some 30 s after the last program.
release_wine_ready() {
  . "$project_root/scripts/wine-env.sh"
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
