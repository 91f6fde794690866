#!/usr/bin/env bash
# Installs what is missing, builds both trees and runs every test: the
# native unit tests of the portable cores, then the 32-bit Windows build's
# tests under Wine (the folder dialog's under Xvfb).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh

jobs="$(nproc)"
echo "== native build and tests"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native

echo "== 32-bit Windows build and tests under Wine"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
. scripts/wine-env.sh
xvfb-run -a ctest --preset win32
