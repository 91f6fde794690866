#!/usr/bin/env bash
# The SQLite migration in SQL of docs/databases.md, for the column secret of
# the table accounts: run it in the folder of the two key files (old.key,
# new.key), with the folder of the extension corvell.so given.
#   run.sh DATABASE EXTENSION_FOLDER     (SKIP_REJECTS=1 to leave rejects)
# Exit status 0 when every value is under the new key, 1 when rejects were
# left unchanged, 3 when rejects stopped it before any change.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
db="$1"
sql() { sqlite3 -bail "$db" ".load $2/corvell" ".read $here/keys.sql" ".read $here/$1"; }
# The mark: the check value of the key each value is under.
if [ -z "$(sqlite3 "$db" "SELECT 1 FROM pragma_table_info('accounts') WHERE name = 'secret_kcv'")" ]; then
  sqlite3 -bail "$db" "ALTER TABLE accounts ADD COLUMN secret_kcv TEXT"
fi
answer="$(sql rejects.sql "$2")"
echo "${answer%%$'\n'*}"           # the keys' check values
rejects=""
[[ "$answer" != *$'\n'* ]] || rejects="${answer#*$'\n'}"
if [ -n "$rejects" ]; then
  echo "$rejects" >&2
  if [ "${SKIP_REJECTS:-}" != 1 ]; then
    echo "values do not read under the old key: nothing was changed" >&2
    exit 3
  fi
fi
until [ "$(sql batch.sql "$2")" = 0 ]; do :; done
[ -z "$rejects" ] || exit 1
