#!/usr/bin/env bash
# Builds Corvell.dll and its demo host for 32-bit Windows and runs the demo
# under Wine. Pass --dialog to open the folder dialog too: it waits for you
# to choose a folder, so it needs a display you can see; without one
# (DISPLAY not set) the demo says so and exits with status 2.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
if [ "${1:-}" = "--dialog" ] && [ -z "${DISPLAY:-}" ]; then
  echo "demo: --dialog opens the folder dialog, which needs a display, and DISPLAY is not set;" >&2
  echo "demo: run it in a desktop session, or without --dialog" >&2
  exit 2
fi
bash scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32
echo "Corvell.dll: $root/build/win32/bin/Corvell.dll"
. scripts/wine-env.sh
cd build/win32/bin
wine corvell_demo.exe "$@" 2>&1 | tr -d '\r'
