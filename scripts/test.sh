#!/usr/bin/env bash
# Installs what is missing, builds the trees and runs every test: the
# native unit tests of the portable cores (with the C library, the Python
# package and its examples, and the SQLite and PostgreSQL extensions: the
# PostgreSQL test starts a throw-away server of its own on a Unix socket),
# the same under ASan and UBSan, a short fuzzing run of each fuzz target (CORVELL_FUZZ_SECONDS, default 20),
# then the 32-bit Windows build's tests under Wine, side by side, all under
# one Xvfb display (the folder dialog needs one), then the 64-bit C library's
# under 64-bit Wine with the identity test of every surface against
# Corvell.dll; between them the Debian packages and the Python wheel, built,
# installed and used, and at the end the C library's Windows archive from the
# 32- and 64-bit trees.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh

jobs="$(nproc)"
echo "== native build and tests"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native

echo "== packages: the Debian packages (built, lintian, installed, used, removed) and the wheel"
packages="$(mktemp -d)"
bash scripts/build-debs.sh "$packages/debs" >/dev/null
bash tests/packaging/lintian-test.sh "$packages/debs"
bash tests/packaging/deb-test.sh "$packages/debs"
wheel="$(python/build-wheel.sh build/native "$packages/wheel" | tail -n 1)"
bash tests/packaging/wheel-test.sh "$wheel"
rm -rf "$packages"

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
# Every Wine program of the run sees one Xvfb display, and the prefix's
# wineserver starts afresh inside it: its desktop process keeps the display
# it started with. The server goes with the tests.
xvfb-run -a bash -c '
  . scripts/wine-env.sh
  corvell_wine_restart
  ctest --preset win32
  rc=$?
  wineserver -k 2>/dev/null
  exit $rc'

echo "== 64-bit Windows build of the C library, its tests under 64-bit Wine, the identity test"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs"
ctest --preset win64

echo "== the C library's Windows archive: its files, version resources, an MSVC-syntax x64 host"
archive_dir="$(mktemp -d)"
c_zip="$(bash scripts/c-library-archive.sh build/win32 build/win64 "$archive_dir" | tail -n 1)"
version="$(sed -n 's/^project(Corvell VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
python3 tests/release/c-library/check_archive.py "$c_zip" --source "$root" --version "$version" \
  --commit "$(cat build/win32/COMMIT)" --epoch "$(cat build/win32/SOURCE_DATE_EPOCH)" \
  --llvm-readobj "$(command -v llvm-readobj-14 || command -v llvm-readobj)" \
  --llvm-nm "$(command -v llvm-nm-14 || command -v llvm-nm)"
xvfb-run -a bash tests/release/c-library/version-test.sh "$c_zip" build/win32/bin/version_check.exe \
  "$version" "Corvell C library" "Copyright (c) 2026 The Corvell authors" "$(cat build/win32/COMMIT)"
bash tests/release/c-library/msvc-host-test.sh "$c_zip"
xvfb-run -a bash tests/release/signing-test.sh "$c_zip"
rm -rf "$archive_dir"
