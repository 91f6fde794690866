# shellcheck shell=bash
# Sourced by run-tests.sh and scripts/bench-databases.sh: a throw-away
# PostgreSQL server with the corvell extension, in a temporary folder. The
# extension is built with PGXS in a copy of this folder and installed by
# DESTDIR into a copy of the installed server tree, so the system's stays
# untouched; the copy's programs find their share and library folders
# relative to themselves. The server listens on a Unix socket in the folder
# only, and runs as the postgres user when the caller is root (initdb
# refuses root). corvell_pg_stop stops it and removes the folder: call it
# from the caller's EXIT trap.
#
#   corvell_pg_start NATIVE_BUILD_DIR [SERVER OPTION...]
#     sets CORVELL_PG_WORK (the folder), CORVELL_PG_SOCKET, CORVELL_PG_BIN
#     (the copy's programs), CORVELL_PG_MODULE (the installed corvell.so)
#     and CORVELL_PG_CONFIG.

corvell_pg_as_server() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

corvell_pg_start() {
  local build="$1" here root pg_config bindir sharedir pkglibdir tree data
  shift
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  root="$(cd "$here/../.." && pwd)"
  pg_config="${PG_CONFIG:-/usr/lib/postgresql/15/bin/pg_config}"
  [ -x "$pg_config" ] || { echo "corvell_pg_start: no $pg_config (postgresql-server-dev-15)" >&2; return 1; }
  bindir="$("$pg_config" --bindir)"
  sharedir="$("$pg_config" --sharedir)"
  pkglibdir="$("$pg_config" --pkglibdir)"
  CORVELL_PG_WORK="$(mktemp -d)"
  chmod 755 "$CORVELL_PG_WORK"
  tree="$CORVELL_PG_WORK/root"
  data="$CORVELL_PG_WORK/data"
  CORVELL_PG_SOCKET="$CORVELL_PG_WORK/socket"
  CORVELL_PG_BIN="$tree$bindir"
  export CORVELL_PG_CONFIG="$pg_config"

  mkdir -p "$tree$(dirname "$bindir")" "$tree$(dirname "$sharedir")"
  cp -a "$(dirname "$bindir")/." "$tree$(dirname "$bindir")/"
  cp -a "$sharedir" "$tree$(dirname "$sharedir")/"
  # The sources only: a build in the checkout leaves objects that make would take.
  mkdir -p "$CORVELL_PG_WORK/build"
  cp "$here"/Makefile "$here"/*.c "$here"/*.control "$here"/*.sql "$CORVELL_PG_WORK/build/"
  local make_args=(-s -C "$CORVELL_PG_WORK/build" PG_CONFIG="$pg_config" CORVELL_SOURCE="$root"
                   CORVELL_BUILD="$build")
  if ! { make "${make_args[@]}" && make "${make_args[@]}" DESTDIR="$tree" install; } \
      >"$CORVELL_PG_WORK/make.log" 2>&1; then
    cat "$CORVELL_PG_WORK/make.log" >&2
    return 1
  fi
  CORVELL_PG_MODULE="$tree$pkglibdir/corvell.so"
  [ -e "$CORVELL_PG_MODULE" ] || { echo "corvell_pg_start: no corvell.so installed" >&2; return 1; }

  mkdir -p "$data" "$CORVELL_PG_SOCKET"
  [ "$(id -u)" -ne 0 ] || chown postgres: "$data" "$CORVELL_PG_SOCKET"
  corvell_pg_as_server "$CORVELL_PG_BIN/initdb" -D "$data" -U postgres -A trust -E UTF8 \
    --locale=C.UTF-8 --no-sync >"$CORVELL_PG_WORK/initdb.log" 2>&1 ||
    { cat "$CORVELL_PG_WORK/initdb.log" >&2; return 1; }
  local options="-c listen_addresses= -k $CORVELL_PG_SOCKET -c fsync=off"
  local option
  for option in "$@"; do options="$options -c $option"; done
  corvell_pg_as_server "$CORVELL_PG_BIN/pg_ctl" -D "$data" -l "$CORVELL_PG_SOCKET/server.log" -w \
    -o "$options" start >/dev/null || { cat "$CORVELL_PG_SOCKET/server.log" >&2; return 1; }
  CORVELL_PG_STARTED=1
}

corvell_pg_stop() {
  if [ -n "${CORVELL_PG_STARTED:-}" ]; then
    corvell_pg_as_server "$CORVELL_PG_BIN/pg_ctl" -D "$CORVELL_PG_WORK/data" -m immediate stop \
      >/dev/null 2>&1 || true
    CORVELL_PG_STARTED=
  fi
  if [ -n "${CORVELL_PG_WORK:-}" ]; then rm -rf "$CORVELL_PG_WORK"; fi
}
