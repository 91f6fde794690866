#!/usr/bin/env bash
# Builds every release artefact into dist/, with one SHA256SUMS over all:
#   corvell-<version>-win32.zip          the host archive: Corvell.dll,
#       corvell.exe, the headers and SEH helper, both import libraries, the
#       .def, the licence, README-host.md, COMMIT, debug files, SHA256SUMS
#       (build/release, the `release` preset);
#   corvell-c-<version>-windows.zip      the C library for x86 and x64 Windows
#       (build/release and build/release-win64; scripts/c-library-archive.sh);
#   libcorvell1_, libcorvell-dev_, corvell_, python3-corvell_,
#   libsqlite3-mod-corvell_, postgresql-15-corvell_<version>_<arch>.deb
#       the Debian packages (scripts/build-debs.sh; any package debian/control
#       adds comes along);
#   corvell-<version>-<python>-linux_<arch>.whl
#       the Python wheel, carrying the library (build/release-linux;
#       python/build-wheel.sh).
#
#   bash scripts/release.sh [--check] [--out DIR]
#
# --check   also builds the host archive twice more from copies of the tree
#           in other places and requires the same bytes from all three
#           (tests/release/reproducible-test.sh).
# --out DIR where the artefacts go (default: dist/).
#
# With CORVELL_SIGN_CERT and CORVELL_SIGN_KEY set (see scripts/sign-release.sh)
# the DLLs and the tool of both archives are signed after that, into
# corvell-<version>-win32.zip and corvell-c-<version>-windows.zip; the
# unsigned archives, the ones that builds reproduce, are kept as
# *-unsigned.zip.
#
# Time stamps come from SOURCE_DATE_EPOCH: the environment's, else the time
# of the checked-out commit, else the modification time of CMakeLists.txt.
# Two clean clones of one commit give the same bytes (signatures aside).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

check=0
out="$root/dist"
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=1 ;;
    --out) out="$2"; shift ;;
    --out=*) out="${1#--out=}" ;;
    -h|--help) sed -n '2,32p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "release: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
if [ -n "${CORVELL_SIGN_CERT:-}${CORVELL_SIGN_KEY:-}" ] &&
   { [ -z "${CORVELL_SIGN_CERT:-}" ] || [ -z "${CORVELL_SIGN_KEY:-}" ]; }; then
  echo "release: signing needs both CORVELL_SIGN_CERT and CORVELL_SIGN_KEY" >&2
  exit 2
fi

bash scripts/setup.sh

in_git=0
if git rev-parse --show-toplevel >/dev/null 2>&1 &&
   [ "$(cd "$(git rev-parse --show-toplevel)" && pwd -P)" = "$(pwd -P)" ]; then
  in_git=1
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if [ "$in_git" -eq 1 ]; then
    SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
  else
    SOURCE_DATE_EPOCH="$(stat -c %Y CMakeLists.txt)"
  fi
fi
export SOURCE_DATE_EPOCH
if [ "$in_git" -eq 1 ]; then
  echo "release: commit $(git rev-parse --short HEAD), SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
  if [ -n "$(git status --porcelain)" ]; then
    echo "release: WARNING: the tree has uncommitted changes; the archive holds them and" \
         "is not what the commit builds" >&2
  fi
else
  echo "release: not a git checkout, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
fi

jobs="${CORVELL_JOBS:-4}"
# Configuring again takes this run's SOURCE_DATE_EPOCH and commit.
echo "== the host archive (build/release)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" >/dev/null
built="$(ls build/release/release/corvell-*-win32.zip)"
name="$(basename "$built" .zip)"

if [ "$check" -eq 1 ]; then
  echo "== reproducibility: two more builds from copies of the tree"
  bash tests/release/reproducible-test.sh "$built"
fi

echo "== the C library's Windows archive (build/release, build/release-win64)"
cmake --preset release-win64 >/dev/null
cmake --build --preset release-win64 -j "$jobs" >/dev/null
mkdir -p build/release-c
c_built="$(bash scripts/c-library-archive.sh build/release build/release-win64 build/release-c | tail -n 1)"
c_name="$(basename "$c_built" .zip)"

mkdir -p "$out"
out="$(cd "$out" && pwd)"
# Only this run's artefacts stay in the folder.
rm -f "$out"/corvell-*.zip "$out"/*.deb "$out"/corvell-*.whl "$out/SHA256SUMS"

echo "== the Debian packages"
bash scripts/build-debs.sh "$out" >/dev/null

echo "== the Python wheel (build/release-linux)"
cmake --preset release-linux >/dev/null
cmake --build --preset release-linux -j "$jobs" --target corvell_c >/dev/null
python/build-wheel.sh build/release-linux "$out" >/dev/null

if [ -n "${CORVELL_SIGN_CERT:-}" ]; then
  echo "== signing"
  cp "$built" "$out/$name-unsigned.zip"
  cp "$c_built" "$out/$c_name-unsigned.zip"
  bash scripts/sign-release.sh "$built" "$out/$name.zip"
  bash scripts/sign-release.sh "$c_built" "$out/$c_name.zip"
else
  cp "$built" "$out/$name.zip"
  cp "$c_built" "$out/$c_name.zip"
fi

(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort |
   xargs sha256sum > SHA256SUMS)
echo
for zip in "$out/$name.zip" "$out/$c_name.zip"; do
  echo "$(basename "$zip"):"
  python3 -c '
import sys, zipfile
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    print(f"  {info.file_size:9d}  {info.filename}")' "$zip"
done
echo
echo "$out:"
(cd "$out" && LC_ALL=C ls -l --time-style=+ | awk 'NR > 1 { printf "  %9d  %s\n", $5, $NF }')
echo
cat "$out/SHA256SUMS"
