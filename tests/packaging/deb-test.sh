#!/usr/bin/env bash
# Installs the Debian packages of DEB_DIR with apt-get, as a user installs
# them, checks each installed package from outside the source tree, and
# removes them again:
#   libcorvell1      the library by its soname, from the system's path
#   libcorvell-dev   a program built through pkg-config and one through
#                    find_package(Corvell), against the installed files alone
#   corvell          the installed tool and its man page
#   python3-corvell  the system Python imports the installed package, with
#                    no run path, and the package's tests pass on it
#   libsqlite3-mod-corvell  the sqlite3 shell loads the installed extension
#                    by its path and gives known answers
#   postgresql-15-corvell   a throw-away server of the installed PostgreSQL
#                    15 (the postgres user, a Unix socket in a temporary
#                    folder, stopped by the trap) finds the extension:
#                    CREATE EXTENSION corvell and known answers
#
#   deb-test.sh DEB_DIR
#
# Every package that debian/control names must be in DEB_DIR and have a
# check below: a new package is one more case in check_package.
# Needs root (apt-get; CI runs as root) and no other Corvell installed.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
debs="$(cd "${1:?usage: deb-test.sh DEB_DIR}" && pwd)"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing packages needs root (CI runs as root)"
  exit 0
fi
version="$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)"
arch="$(dpkg --print-architecture)"
mapfile -t packages < <(sed -n 's/^Package: *//p' "$root/debian/control")
files=()
for p in "${packages[@]}"; do
  f="$debs/${p}_${version}_${arch}.deb"
  [ -e "$f" ] || f="$debs/${p}_${version}_all.deb"
  [ -e "$f" ] || { echo "FAIL: no package $p $version in $debs"; exit 1; }
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    echo "FAIL: $p is installed already; this test installs and removes it itself"
    exit 1
  fi
  files+=("$f")
done

work="$(mktemp -d)"
pg_work=
# As the postgres user, from its folder (the test's folder is closed to it).
as_postgres() { (cd "$pg_work" && runuser -u postgres -- "$@"); }
pg_stop() {
  if [ -n "$pg_work" ]; then
    as_postgres /usr/lib/postgresql/15/bin/pg_ctl -D "$pg_work/data" -m immediate stop \
      >/dev/null 2>&1 || true
    rm -rf "$pg_work"
    pg_work=
  fi
}
remove() {
  pg_stop
  apt-get -o DPkg::Lock::Timeout=900 purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap remove EXIT
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${files[@]}" >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log"; echo "FAIL: apt-get install"; exit 1; }
echo "ok   apt-get install: ${packages[*]}"

want="DEDB143C0E2D3DCD00ACD55E1FCFD508"
want_message="Error: the last char is NULL char."
cd "$work"   # nothing of the source tree on any search path
status=0
failed=0
fail() { echo "FAIL $*"; failed=1; status=1; }

check_package() {
  failed=0
  case "$1" in
    libcorvell1)
      # The loader's cache finds the soname, and it is the packaged file.
      local lib
      lib="$(ldconfig -p | sed -n 's/^[[:space:]]*libcorvell\.so\.1 .*=> //p' | head -n 1)"
      [ -n "$lib" ] && dpkg -L libcorvell1 | grep -qx "$(realpath "$lib")" ||
        fail "libcorvell.so.1 is not in the loader's cache from libcorvell1"
      ;;
    libcorvell-dev)
      [ "$(pkg-config --modversion corvell)" = "$version" ] || fail "pkg-config --modversion corvell"
      # shellcheck disable=SC2046
      cc -o pc-consumer "$root/tests/capi/consumer/consumer.c" $(pkg-config --cflags --libs corvell) &&
        [ "$(./pc-consumer)" = "$want
$want_message" ] || fail "program built through pkg-config"
      ! readelf -d pc-consumer | grep -q 'R.*PATH' || fail "pkg-config gave a run path"
      cmake -S "$root/tests/capi/consumer" -B cmake-consumer -G Ninja >/dev/null &&
        cmake --build cmake-consumer >/dev/null &&
        [ "$(./cmake-consumer/consumer)" = "$want
$want_message" ] || fail "program built through find_package(Corvell)"
      ;;
    corvell)
      [ "$(command -v corvell)" = /usr/bin/corvell ] || fail "corvell is not /usr/bin/corvell"
      [ "$(corvell --version)" = "corvell $version" ] || fail "corvell --version"
      [ "$(printf 'Hello, World!' | CORVELL_KEY=key corvell encrypt-hex)" = "$want" ] ||
        fail "corvell encrypt-hex"
      [ "$(printf '%s\n' "$want" | CORVELL_KEY=key corvell decrypt-hex)" = "Hello, World!" ] ||
        fail "corvell decrypt-hex"
      man -l /usr/share/man/man1/corvell.1.gz 2>/dev/null | grep -q -- '--key-file' ||
        gzip -dc /usr/share/man/man1/corvell.1.gz | grep -q -- 'key\\-file' ||
        fail "the man page does not describe --key-file"
      # --help sends the reader to the guide in this folder (compressed, as
      # Debian does with longer documents, or not).
      corvell --help | grep -q /usr/share/doc/corvell/ ||
        fail "corvell --help does not name the installed guide's folder"
      { gzip -dc /usr/share/doc/corvell/cli.md.gz 2>/dev/null ||
          cat /usr/share/doc/corvell/cli.md 2>/dev/null; } | grep -q -- '--rejects' ||
        fail "the guide is not installed in /usr/share/doc/corvell/"
      ;;
    python3-corvell)
      local module
      module="$(/usr/bin/python3 -c 'import corvell._corvell as m; print(m.__file__)')" ||
        fail "import corvell"
      case "$module" in
        /usr/lib/python3/dist-packages/corvell/*) ;;
        *) fail "corvell imported from $module, not the package" ;;
      esac
      ! readelf -d "$module" | grep -q 'R.*PATH' || fail "the extension has a run path"
      [ "$(/usr/bin/python3 -c 'import corvell; print(corvell.__version__)')" = "$version" ] ||
        fail "corvell.__version__"
      cp -r "$root/python/tests" py-tests
      PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider py-tests >py.log 2>&1 ||
        { cat py.log; fail "the package's tests on the installed package"; }
      ;;
    libsqlite3-mod-corvell)
      local module answers
      module="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/corvell/corvell.so"
      dpkg -L libsqlite3-mod-corvell | grep -qx "$module" || fail "$module is not in the package"
      "$root/extensions/check-module.sh" "$module" 'sqlite3_corvell_init' >/dev/null ||
        fail "the installed SQLite extension does not stand alone"
      answers="$(sqlite3 -batch :memory: ".load ${module%.so}" \
        "SELECT corvell_encrypt_hex('Hello, World!', 'key');" \
        "SELECT CAST(corvell_decrypt_hex('$want', 'key') AS TEXT);" \
        "SELECT corvell_decrypt_hex_error('DEDB143C0E2D3DCZ', 'key');" 2>&1)" || true
      [ "$answers" = "$want
Hello, World!
Error: not a Hex String" ] || fail "the sqlite3 shell with the installed extension gave: $answers"
      ;;
    postgresql-15-corvell)
      local bin=/usr/lib/postgresql/15/bin answers
      dpkg -L postgresql-15-corvell | grep -qx /usr/lib/postgresql/15/lib/corvell.so ||
        fail "corvell.so is not in the server's library folder"
      # initdb refuses root: the server runs as postgres, in a folder of its
      # own, on a socket there.
      pg_work="$(mktemp -d)"
      chmod 755 "$pg_work"
      mkdir "$pg_work/data" "$pg_work/socket"
      chown postgres: "$pg_work/data" "$pg_work/socket"
      if as_postgres "$bin/initdb" -D "$pg_work/data" -U postgres -A trust -E UTF8 \
           --locale=C.UTF-8 --no-sync >"$pg_work/initdb.log" 2>&1 &&
         as_postgres "$bin/pg_ctl" -D "$pg_work/data" -l "$pg_work/socket/server.log" -w \
           -o "-c listen_addresses= -k $pg_work/socket -c fsync=off" start >/dev/null; then
        answers="$(as_postgres "$bin/psql" -X -q -At -v ON_ERROR_STOP=1 \
          -h "$pg_work/socket" -U postgres -d postgres \
          -c "CREATE EXTENSION corvell" \
          -c "SELECT corvell_encrypt_hex('Hello, World!', 'key')" \
          -c "SELECT convert_from(corvell_decrypt_hex('$want', 'key'), 'UTF8')" \
          -c "SELECT corvell_decrypt_hex_error('DEDB143C0E2D3DCZ', 'key')" \
          -c "DROP EXTENSION corvell" 2>&1)" || true
        [ "$answers" = "$want
Hello, World!
Error: not a Hex String" ] || fail "the installed extension in a PostgreSQL 15 server gave: $answers"
      else
        cat "$pg_work/initdb.log" "$pg_work/socket/server.log" 2>/dev/null
        fail "no throw-away PostgreSQL 15 server"
      fi
      pg_stop
      ;;
    *)
      fail "no check for package $1 in deb-test.sh"
      ;;
  esac
  if [ $failed -eq 0 ]; then echo "ok   $1"; fi
}
for p in "${packages[@]}"; do check_package "$p"; done

apt-get -o DPkg::Lock::Timeout=900 purge -y -qq "${packages[@]}" >/dev/null 2>&1
for p in "${packages[@]}"; do
  ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || fail "$p still installed"
done
[ ! -e /usr/bin/corvell ] && ! ldconfig -p | grep -q libcorvell &&
  [ ! -e "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/corvell" ] &&
  [ ! -e /usr/lib/postgresql/15/lib/corvell.so ] &&
  [ ! -e /usr/share/postgresql/15/extension/corvell.control ] || fail "files left after removal"
if [ $status -eq 0 ]; then echo "ok   removed again"; fi
exit $status
