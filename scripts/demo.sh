#!/usr/bin/env bash
# Builds Corvell.dll and its demo host for 32-bit Windows and runs the demo
# under Wine. Pass --dialog to open the folder dialog too (needs a display;
# without one it runs under Xvfb).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32
echo "Corvell.dll: $root/build/win32/bin/Corvell.dll"
. scripts/wine-env.sh
cd build/win32/bin
if [ "${1:-}" = "--dialog" ] && [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a wine corvell_demo.exe "$@"
fi
wine corvell_demo.exe "$@" 2>&1 | tr -d '\r'
