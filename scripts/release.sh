#!/usr/bin/env bash
# Builds the release archive dist/corvell-<version>-win32.zip: Corvell.dll,
# corvell.exe, the headers and SEH helper, both import libraries, the .def,
# the licence, README-host.md, debug files and SHA256SUMS (build/release,
# the `release` preset).
#
#   bash scripts/release.sh [--check] [--out DIR]
#
# --check   also builds the release twice more from copies of the tree in
#           other places and requires the same bytes from all three
#           (tests/release/reproducible-test.sh).
# --out DIR where the archives go (default: dist/).
#
# With CORVELL_SIGN_CERT and CORVELL_SIGN_KEY set (see scripts/sign-release.sh)
# the DLL and the tool are signed after that, into
# corvell-<version>-win32.zip; the unsigned archive, the one that builds
# reproduce, is kept as corvell-<version>-win32-unsigned.zip.
#
# Time stamps come from SOURCE_DATE_EPOCH: the environment's, else the time
# of the checked-out commit, else the modification time of CMakeLists.txt.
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
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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

# Configuring again takes this run's SOURCE_DATE_EPOCH.
cmake --preset release >/dev/null
cmake --build --preset release
built="$(ls build/release/release/corvell-*-win32.zip)"
name="$(basename "$built" .zip)"

if [ "$check" -eq 1 ]; then
  echo "== reproducibility: two more builds from copies of the tree"
  bash tests/release/reproducible-test.sh "$built"
fi

mkdir -p "$out"
rm -f "$out/$name.zip" "$out/$name-unsigned.zip"
if [ -n "${CORVELL_SIGN_CERT:-}" ]; then
  cp "$built" "$out/$name-unsigned.zip"
  bash scripts/sign-release.sh "$built" "$out/$name.zip"
  written=("$out/$name.zip" "$out/$name-unsigned.zip")
else
  cp "$built" "$out/$name.zip"
  written=("$out/$name.zip")
fi

echo
python3 -c '
import sys, zipfile
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    print(f"  {info.file_size:9d}  {info.filename}")' "${written[0]}"
echo
(cd "$out" && sha256sum "${written[@]##*/}")
