#!/usr/bin/env bash
# Installs what is missing, builds both trees and runs every test: the
# native unit tests of the portable cores, the same under ASan and UBSan, a
# short fuzzing run of each fuzz target (CORVELL_FUZZ_SECONDS, default 20),
# then the 32-bit Windows build's tests under Wine (the folder dialog's under
# Xvfb), then the 64-bit C library's under 64-bit Wine with the identity test
# of every surface against Corvell.dll.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh

jobs="$(nproc)"
echo "== native build and tests"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native

echo "== native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset native-asan >/dev/null
cmake --build --preset native-asan -j "$jobs"
ctest --preset native-asan

fuzz_seconds="${CORVELL_FUZZ_SECONDS:-20}"
echo "== fuzzing the portable cores, ${fuzz_seconds} s per target"
bash scripts/fuzz.sh "$fuzz_seconds"

echo "== 32-bit Windows build and tests under Wine"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
. scripts/wine-env.sh
# The wineserver kept alive for the tests goes with them.
trap 'wineserver -k 2>/dev/null || true' EXIT
xvfb-run -a ctest --preset win32

echo "== 64-bit Windows build of the C library, its tests under 64-bit Wine, the identity test"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs"
ctest --preset win64
