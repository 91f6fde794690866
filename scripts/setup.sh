#!/usr/bin/env bash
# Installs what building and testing Corvell needs on Debian 12, and nothing
# when it is all there already: the native toolchain, the mingw-w64 i686 cross
# compiler, 32-bit Wine (which needs the i386 architecture), Xvfb for the
# folder dialog, GoogleTest, Google Benchmark and OpenSSL's libcrypto (a test
# oracle and benchmark peer). For the C library and the Python package: the
# mingw-w64 x86-64 cross compiler, 64-bit Wine, pkg-config, and Debian's
# python3 with its headers, pip, setuptools, venv and pytest; for the release
# archive and its tests, LLVM's dlltool, readobj and nm, lld (the MSVC-syntax
# host), osslsigncode and the openssl tool (signing); sqlite3 for
# the corvell tool's migration-example test; for the database extensions
# and the cluster recipe, PostgreSQL 15 with its server headers (PGXS,
# pg_regress), SQLite's headers, Dask's distributed scheduler and pandas;
# for the Debian packages, debhelper, dh-python, help2man (the tool's man
# page), and lintian.
set -euo pipefail

packages=(
  build-essential cmake ninja-build git ca-certificates
  googletest libgtest-dev libbenchmark-dev libssl-dev
  clang libclang-rt-14-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386
  xvfb xauth
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 pkgconf
  python3-dev python3-pip python3-setuptools python3-wheel python3-venv python3-pytest
  llvm-14 lld-14 osslsigncode openssl python3
  sqlite3
  postgresql-15 postgresql-server-dev-15 libsqlite3-dev python3-distributed python3-pandas
  debhelper dh-python help2man lintian dpkg-dev fakeroot gdb
  valgrind
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root or sudo to install packages" >&2; exit 1; }
  sudo_cmd=(sudo)
fi

need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "$need_i386" -eq 0 ] && [ "${#missing[@]}" -eq 0 ]; then
  echo "setup: all build and test dependencies are installed"
  exit 0
fi

if [ "$need_i386" -eq 1 ]; then
  echo "setup: enabling the i386 architecture (32-bit Wine needs it)"
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
echo "setup: installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: done"
