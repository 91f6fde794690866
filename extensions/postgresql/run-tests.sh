#!/usr/bin/env bash
# The corvell extension's tests: builds it with PGXS against a native build
# tree, installs it by DESTDIR into a copy of the installed server tree (the
# system's stays untouched), starts a throw-away server from that copy on a
# Unix socket in a temporary folder only, and runs pg_regress on sql/ against
# expected/. The server runs as the postgres user when this runs as root
# (initdb refuses root); a trap stops it and removes the folder.
#
#   extensions/postgresql/run-tests.sh NATIVE_BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:?usage: run-tests.sh NATIVE_BUILD_DIR}" && pwd)"
pg_config="${PG_CONFIG:-/usr/lib/postgresql/15/bin/pg_config}"
[ -x "$pg_config" ] || { echo "postgresql tests: no $pg_config (postgresql-server-dev-15)" >&2; exit 1; }
bindir="$("$pg_config" --bindir)"
sharedir="$("$pg_config" --sharedir)"
pkglibdir="$("$pg_config" --pkglibdir)"
python="${CORVELL_PYTHON:-/usr/bin/python3}"

work="$(mktemp -d)"
chmod 755 "$work"
tree="$work/root"
data="$work/data"
socket="$work/socket"
started=0
as_server() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
cleanup() {
  if [ "$started" -eq 1 ]; then
    as_server "$tree$bindir/pg_ctl" -D "$data" -m immediate stop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The server tree's copy: its programs find their share and library folders
# relative to themselves, so the copy's server loads the copy's extension.
mkdir -p "$tree$(dirname "$bindir")" "$tree$(dirname "$sharedir")"
cp -a "$(dirname "$bindir")/." "$tree$(dirname "$bindir")/"
cp -a "$sharedir" "$tree$(dirname "$sharedir")/"

cp -r "$here/." "$work/build"
make -s -C "$work/build" PG_CONFIG="$pg_config" CORVELL_SOURCE="$root" CORVELL_BUILD="$build" \
  >"$work/make.log" 2>&1 || { cat "$work/make.log" >&2; exit 1; }
make -s -C "$work/build" PG_CONFIG="$pg_config" CORVELL_SOURCE="$root" CORVELL_BUILD="$build" \
  DESTDIR="$tree" install >>"$work/make.log" 2>&1 || { cat "$work/make.log" >&2; exit 1; }
[ -e "$tree$pkglibdir/corvell.so" ] || { echo "postgresql tests: the install put no corvell.so in the copy" >&2; exit 1; }

# The case file, answered by the Python package over the same library.
"$root/python/build-package.sh" "$build" "$work/packages"
PYTHONPATH="$work/packages" "$python" "$root/tests/databases/make_cases.py" "$work/cases.tsv"
chmod 644 "$work/cases.tsv"

mkdir -p "$data" "$socket"
[ "$(id -u)" -ne 0 ] || chown postgres: "$data" "$socket"
as_server "$tree$bindir/initdb" -D "$data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 \
  --no-sync >"$work/initdb.log" 2>&1 || { cat "$work/initdb.log" >&2; exit 1; }
as_server "$tree$bindir/pg_ctl" -D "$data" -l "$socket/server.log" -w -o \
  "-c listen_addresses= -k $socket -c fsync=off -c max_worker_processes=8 -c max_parallel_workers=8" \
  start >/dev/null
started=1

status=0
CORVELL_CASES="$work/cases.tsv" "$pkglibdir/pgxs/src/test/regress/pg_regress" \
  --inputdir="$here" --outputdir="$work/out" --bindir="$tree$bindir" \
  --host="$socket" --user=postgres --dbname=corvell_regression \
  corvell parallel cases migration || status=$?
if [ "$status" -ne 0 ] && [ -e "$work/out/regression.diffs" ]; then
  cat "$work/out/regression.diffs"
fi
if [ -n "${CORVELL_KEEP_RESULTS:-}" ]; then
  mkdir -p "$CORVELL_KEEP_RESULTS" && cp -r "$work/out/." "$CORVELL_KEEP_RESULTS/"
fi
exit "$status"
