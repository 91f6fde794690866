#!/usr/bin/env bash
# The migration of docs/databases.md killed mid-way and resumed. Sourced by
# run-tests.sh once its server runs (server.sh); uses the server's
# variables and a database of its own.
#
# The procedure of sql/migration.sql re-encrypts a table of ROWS values in
# batches of BATCH rows. A second session holds a lock on one row of the
# eleventh batch, so the migration's backend stops inside that batch with
# part of it written and not committed; then it is killed with SIGKILL. The
# server ends every backend and recovers from its journal. Then the table
# must be intact (amcheck finds nothing in the heap or the primary key's
# index), each committed batch there whole and the batch in flight gone
# (every row either unmarked and under the old key, or marked with the new
# key's check value and under the new key, both with the right value), and
# a new CALL must complete the migration with every value right.

corvell_kill_test() {
  local here rows=200000 batch=10000 held=105000 db=corvell_kill
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  local psql=("$CORVELL_PG_BIN/psql" -X -q -At -v ON_ERROR_STOP=1 -h "$CORVELL_PG_SOCKET"
              -U postgres -d "$db")
  local log="$CORVELL_PG_SOCKET/server.log" waits migration locker pid state flight

  "$CORVELL_PG_BIN/createdb" -h "$CORVELL_PG_SOCKET" -U postgres "$db" || return 1
  # The procedure as the regression test runs it (and docs/databases.md shows it).
  sed -n '/^CREATE PROCEDURE corvell_rekey/,/^END \$\$;$/p' "$here/sql/migration.sql" \
    >"$CORVELL_PG_WORK/procedure.sql"
  "${psql[@]}" -f - >/dev/null <<SQL || return 1
CREATE EXTENSION corvell;
CREATE EXTENSION amcheck;
CREATE TABLE accounts (id bigint PRIMARY KEY, secret text, secret_kcv text);
INSERT INTO accounts SELECT i, corvell_encrypt_hex(convert_to('customer ' || i, 'UTF8'), 'old key')
  FROM generate_series(1, $rows) AS i;
VACUUM ANALYZE accounts;
CREATE TABLE corvell_keys (name text PRIMARY KEY, key bytea NOT NULL);
INSERT INTO corvell_keys VALUES ('old', 'old key'), ('new', 'new key');
\i $CORVELL_PG_WORK/procedure.sql
SQL

  # The lock: held by a session that sleeps in its transaction.
  "${psql[@]}" >/dev/null 2>&1 <<SQL &
BEGIN;
SELECT id FROM accounts WHERE id = $held FOR UPDATE;
SELECT pg_sleep(600);
SQL
  locker=$!
  corvell_kill_wait "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'" 1 ||
    { echo "kill test: the row lock was not taken" >&2; kill "$locker"; return 1; }

  PGAPPNAME=corvell_migration "${psql[@]}" -c \
    "CALL corvell_rekey('accounts', 'secret', 'secret_kcv', 'old', 'new', $batch)" \
    >"$CORVELL_PG_WORK/killed.out" 2>&1 &
  migration=$!
  waits="SELECT count(*) FROM pg_stat_activity WHERE application_name = 'corvell_migration' AND wait_event_type = 'Lock'"
  corvell_kill_wait "$waits" 1 ||
    { echo "kill test: the migration did not reach the held row" >&2; kill "$locker" "$migration"; return 1; }
  # The batch in flight: the rows its transaction has written so far (their
  # old versions carry its transaction id), not committed.
  read -r pid state flight <<<"$("${psql[@]}" -F ' ' <<'SQL'
SELECT pid, (SELECT count(*) FROM accounts WHERE secret_kcv IS NOT NULL),
       (SELECT count(*) FROM accounts WHERE xmax::text = backend_xid::text)
  FROM pg_stat_activity WHERE application_name = 'corvell_migration';
SQL
)"
  echo "kill test: $state of $rows rows committed, $flight written by the batch in flight; kill -9 of its backend $pid"
  if [ "$state" -eq 0 ] || [ "$flight" -eq 0 ]; then
    echo "kill test: not mid-way: no batch committed, or none in flight" >&2
    kill "$locker" "$migration"
    return 1
  fi
  kill -KILL "$pid"
  wait "$migration" && { echo "kill test: the killed CALL reported success" >&2; return 1; }
  wait "$locker" || true

  # The server ends the other backends, recovers, and takes connections again.
  for _ in $(seq 300); do
    grep -q "all server processes terminated; reinitializing" "$log" && break
    sleep 0.1
  done
  if ! grep -q "server process (PID $pid) was terminated by signal 9" "$log" ||
     ! grep -q "all server processes terminated; reinitializing" "$log"; then
    echo "kill test: the server did not restart from the kill" >&2
    tail -20 "$log" >&2
    return 1
  fi
  for _ in $(seq 300); do
    "$CORVELL_PG_BIN/pg_isready" -q -h "$CORVELL_PG_SOCKET" -d "$db" && break
    sleep 0.1
  done

  # Intact: no damage in the heap or index; the committed batches whole, the
  # one in flight gone; each row's value right under the key its mark names.
  local check
  check="$("${psql[@]}" <<SQL
SELECT (SELECT count(*) FROM verify_heapam('accounts')) || ' ' ||
       (SELECT count(*) FROM (SELECT bt_index_check('accounts_pkey', true)) AS checked) || ' ' ||
       count(*) || ' ' ||
       count(*) FILTER (WHERE secret_kcv = corvell_key_check_value('new key')) || ' ' ||
       count(*) FILTER (WHERE secret_kcv IS NULL) || ' ' ||
       count(*) FILTER (WHERE corvell_decrypt_hex(secret, CASE WHEN secret_kcv IS NULL
         THEN 'old key' ELSE 'new key' END::bytea) = convert_to('customer ' || id, 'UTF8')) || ' ' ||
       coalesce(max(id) FILTER (WHERE secret_kcv IS NOT NULL), 0)
  FROM accounts;
SQL
)" || return 1
  local damage indexed total marked unmarked right last
  read -r damage indexed total marked unmarked right last <<<"$check"
  echo "kill test: after recovery $damage faults in the heap; $marked rows marked (ids up to $last) and $unmarked not, $right of $total right under the key their mark names"
  if [ "$damage" != 0 ] || [ "$indexed" != 1 ] || [ "$total" != "$rows" ] ||
     [ "$marked" != "$state" ] || [ $((marked % batch)) != 0 ] || [ "$last" -ge "$held" ] ||
     [ $((marked + unmarked)) != "$rows" ] || [ "$right" != "$rows" ]; then
    echo "kill test: the table is not as the committed batches left it: $check" >&2
    return 1
  fi

  # Resumed: the same CALL goes on from the marks and completes.
  "${psql[@]}" -c "CALL corvell_rekey('accounts', 'secret', 'secret_kcv', 'old', 'new', $batch)" \
    2>"$CORVELL_PG_WORK/resumed.out" || { cat "$CORVELL_PG_WORK/resumed.out" >&2; return 1; }
  grep -q "NOTICE:  $((rows - marked)) values re-encrypted under the key [0-9A-F]*, 0 left unchanged" \
    "$CORVELL_PG_WORK/resumed.out" || { cat "$CORVELL_PG_WORK/resumed.out" >&2; return 1; }
  check="$("${psql[@]}" -c "SELECT count(*) FILTER (WHERE secret_kcv = corvell_key_check_value('new key')
      AND corvell_decrypt_hex(secret, 'new key') = convert_to('customer ' || id, 'UTF8')) FROM accounts")"
  echo "kill test: resumed run re-encrypted $((rows - marked)) rows; $check of $rows right under the new key"
  [ "$check" = "$rows" ] || { echo "kill test: the resumed run left rows unmigrated" >&2; return 1; }
  "$CORVELL_PG_BIN/dropdb" -h "$CORVELL_PG_SOCKET" -U postgres "$db"
}

# Waits up to 30 s until QUERY's answer is WANT.
corvell_kill_wait() {
  for _ in $(seq 300); do
    [ "$("$CORVELL_PG_BIN/psql" -X -At -h "$CORVELL_PG_SOCKET" -U postgres -d corvell_kill -c "$1" \
         2>/dev/null)" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
