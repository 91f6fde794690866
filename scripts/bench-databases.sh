#!/usr/bin/env bash
# The database surfaces' speed, as ratios measured in one run (RUNS rounds,
# default 3, each case timed in every round):
#   PostgreSQL: corvell_decrypt_hex over 1 M rows, serial, against
#     pgcrypto's des-ecb decrypt of the same values (OpenSSL's legacy
#     provider on, the trailing NULs trimmed so that both give the same
#     bytes, checked), and with 4 parallel workers against serial (each
#     side's fastest of 5 timings in the round, the table in shared_buffers);
#   SQLite: one UPDATE of 1 M rows through the extension (corvell_rekey_hex,
#     the text check on) against the Python migration example as it was
#     before the batches (git show BASE, default b91efa3: one transaction
#     and a Python callback per row), each the statement alone, both run by
#     the same Python and SQLite on the same database settings, each side's
#     fastest of TRIES (default 5) in the round, the sides taking turns; the
#     same two as whole programs (the example's program against the sqlite3
#     shell), the fastest of TRIES too; and the example as it is (once a
#     round; batches of 10,000 rows, every value checked before the first
#     write, each batch checked by one check_hex_many call, converted by one
#     rekey_hex_many call and written by one UPDATE), as rows a second, on a
#     table of its own: 1 M values of 16-40 characters (the ratio's table
#     has values of 28-35);
#   Dask: the CSV recipe over 1 M rows in 8 files, on a LocalCluster of 4
#     worker processes against 1 (the clusters started before the clock).
# A benchmark, not a test: it prints the figures and checks nothing but
# that both sides of each pair gave the same answers.
#
#   scripts/bench-databases.sh NATIVE_BUILD_DIR [RUNS [PARTS]]
#
# PARTS: the sections to run, separated by commas (postgresql, sqlite,
# dask); all by default. CORVELL_BENCH_TRIES sets the SQLite statements'
# TRIES.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: bench-databases.sh NATIVE_BUILD_DIR [RUNS [PARTS]]}" && pwd)"
runs="${2:-3}"
parts="${3:-postgresql,sqlite,dask}"
rows=1000000
python="${CORVELL_PYTHON:-/usr/bin/python3}"
base="${CORVELL_BENCH_BASE:-b91efa3}"
# Whether PARTS names the section.
part() { case ",$parts," in *",$1,"*) return 0 ;; esac; return 1; }

# shellcheck source=extensions/postgresql/server.sh
. "$root/extensions/postgresql/server.sh"
scratch="$(mktemp -d)"
trap 'corvell_pg_stop; rm -rf "$scratch"' EXIT
"$root/python/build-package.sh" "$build" "$scratch/packages"
export PYTHONPATH="$scratch/packages"

echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc --all) logical; CPUs this run may use: $(taskset -pc $$ | sed 's/.*: //'); load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# --- PostgreSQL ---------------------------------------------------------
if part postgresql; then
cat >"$scratch/openssl.cnf" <<'CNF'
openssl_conf = openssl_init
[openssl_init]
providers = provider_sect
[provider_sect]
default = default_sect
legacy = legacy_sect
[default_sect]
activate = 1
[legacy_sect]
activate = 1
CNF
chmod 755 "$scratch"; chmod 644 "$scratch/openssl.cnf"
# shared_buffers holds the whole table (110 MB): a table larger than a
# quarter of it is scanned through a small ring of buffers and read from
# the kernel's page cache on every scan.
OPENSSL_CONF="$scratch/openssl.cnf" corvell_pg_start "$build" max_worker_processes=8 \
  max_parallel_workers=8 shared_buffers=512MB
psql_run() { "$CORVELL_PG_BIN/psql" -X -q -h "$CORVELL_PG_SOCKET" -U postgres -d postgres "$@"; }
psql_run -v ON_ERROR_STOP=1 <<SQL >/dev/null
CREATE EXTENSION corvell;
CREATE EXTENSION pgcrypto;
CREATE TABLE vault AS SELECT i AS id,
  corvell_encrypt_hex(convert_to('customer ' || i || ' of the old system', 'UTF8'), 'key') AS secret
  FROM generate_series(1, $rows) AS i;
VACUUM ANALYZE vault;
SQL
same="$(psql_run -At -c "SELECT count(*) FROM vault WHERE rtrim(decrypt(decode(secret, 'hex'), 'key', 'des-ecb/pad:none'), '\x00'::bytea) <> corvell_decrypt_hex(secret, 'key')")"
echo "PostgreSQL: rows where pgcrypto (NULs trimmed) and corvell differ: $same"
pg_settings() {
  echo "SET max_parallel_workers_per_gather = $1;"
  echo "SET parallel_setup_cost = 0; SET parallel_tuple_cost = 0; SET min_parallel_table_scan_size = 0;"
}
# The time of one statement in ms, as psql's \timing reports it, in a new
# session (a new backend; the parallel plan's workers are new processes too).
pg_time() {
  { pg_settings "$1"; echo '\timing on'; echo "$2"; } |
    psql_run -At | sed -n 's/^Time: \([0-9.]*\) ms.*/\1/p' | tail -1
}
# Each side's figure in a round is the fastest of `tries` timings, the sides
# taking turns, so that a moment when other work holds the cores counts
# against neither side alone. The parallel side needs 5 free cores (4
# workers and the leader): run the script pinned where other work is least
# (taskset -c 0-5 ...); the server's processes inherit the set.
tries=5
fastest() { sort -g | head -1; }
corvell_query="SELECT sum(length(corvell_decrypt_hex(secret, 'key'))) FROM vault"
pgcrypto_query="SELECT sum(length(rtrim(decrypt(decode(secret, 'hex'), 'key', 'des-ecb/pad:none'), '\\x00'::bytea))) FROM vault"
# The parallel side is the aggregate computed in the workers (Gather passes
# one partial sum a process), the leader taking part, on 4 launched workers.
launched="$({ pg_settings 4; echo "EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF) $corvell_query;"; } |
  psql_run -At | sed -n 's/^ *Workers Launched: //p')"
echo "PostgreSQL: workers launched for the parallel plan: $launched; CPUs the server may use: $(taskset -pc $$ | sed 's/.*: //')"
[ "$launched" = 4 ] || { echo "the parallel plan did not get its 4 workers" >&2; exit 1; }
pg_time 0 "$corvell_query" >/dev/null  # the table into shared_buffers
for run in $(seq "$runs"); do
  : >"$scratch/serial"; : >"$scratch/pgcrypto"; : >"$scratch/parallel"
  for _ in $(seq "$tries"); do
    pg_time 0 "$corvell_query" >>"$scratch/serial"
    pg_time 4 "$corvell_query" >>"$scratch/parallel"
    pg_time 0 "$pgcrypto_query" >>"$scratch/pgcrypto"
  done
  serial="$(fastest <"$scratch/serial")"
  pgcrypto="$(fastest <"$scratch/pgcrypto")"
  parallel="$(fastest <"$scratch/parallel")"
  awk -v r="$run" -v s="$serial" -v p="$pgcrypto" -v q="$parallel" -v t="$tries" 'BEGIN {
    printf "PostgreSQL run %d (fastest of %d): corvell serial %.0f ms, pgcrypto %.0f ms (%.2fx), 4 workers %.0f ms (%.2fx of serial)\n",
      r, t, s, p, p / s, q, s / q }'
done
corvell_pg_stop
fi  # postgresql

# --- SQLite -------------------------------------------------------------
if part sqlite; then
git -C "$root" show "$base:examples/migrate_sqlite.py" >"$scratch/migrate_before.py"
printf 'old key' >"$scratch/old.key"
printf 'new key' >"$scratch/new.key"
"$python" - "$scratch/vault.db" "$scratch/short.db" "$rows" <<'PY'
import sqlite3, sys
import corvell
texts = {
    # the values of the ratio: 28-35 characters
    sys.argv[1]: lambda i: b"customer %d of the old system" % i,
    # the example's rate: 16-40 characters
    sys.argv[2]: lambda i: (b"customer %07d, account of the old system" % i)[:16 + i % 25],
}
for path, text in texts.items():
    connection = sqlite3.connect(path)
    connection.execute("CREATE TABLE accounts (id INTEGER PRIMARY KEY, secret TEXT)")
    key = corvell.Key(b"old key")
    with connection:
        ids = range(1, int(sys.argv[3]) + 1)
        values = key.encrypt_hex_many([text(i) for i in ids])
        connection.executemany("INSERT INTO accounts VALUES (?, ?)",
                               zip(ids, (v.decode() for v in values)))
    connection.close()
PY
extension="$build/extensions/sqlite/corvell"
echo "SQLite $("$python" -c 'import sqlite3; print(sqlite3.sqlite_version)') in Python, $(sqlite3 --version | cut -d' ' -f1) in the shell; every side on SQLite's default settings (rollback journal, synchronous FULL, a 2 MB page cache)"
# The statements, timed in one Python: the example's rekey_column (its
# create_function, BEGIN IMMEDIATE, UPDATE and commit) against the same
# transaction through the extension, each on a fresh copy of the table
# whose pages the kernel has written out (sync), so that neither side pays
# for writing the copy. The program's start, its key files and its closing
# count stay out, as does the shell's start.
cat >"$scratch/bench_sqlite.py" <<'PY'
import os, runpy, shutil, sqlite3, sys, time, types

scratch, extension, runs, tries = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
# The example as it was before, loaded as a module (its main guard stays shut).
before = types.SimpleNamespace(**runpy.run_path(os.path.join(scratch, "migrate_before.py")))
old_key = before.read_key(os.path.join(scratch, "old.key"))
new_key = before.read_key(os.path.join(scratch, "new.key"))


def example(connection):
    assert before.rekey_column(connection, "accounts", "secret", old_key, new_key) == []


def extension_update(connection):
    connection.execute("BEGIN IMMEDIATE")
    connection.execute("UPDATE accounts SET secret = corvell_rekey_hex(secret, ?, ?)",
                       (old_key, new_key))
    connection.commit()


def timed(side, name):
    path = os.path.join(scratch, name)
    shutil.copyfile(os.path.join(scratch, "vault.db"), path)
    os.sync()
    connection = sqlite3.connect(path)
    connection.execute("SELECT count(*) FROM sqlite_schema").fetchone()  # the schema read
    if side is extension_update:
        connection.enable_load_extension(True)
        connection.load_extension(extension)
    wall, cpu = time.perf_counter(), time.process_time()
    side(connection)
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    connection.close()
    return wall * 1000, cpu * 1000


for run in range(1, runs + 1):
    load = os.getloadavg()[0]
    best = {}
    for attempt in range(tries):
        # Each try in the other order, so that neither side always follows
        # the same one.
        sides = [(example, "a.db"), (extension_update, "b.db")]
        for side, name in sides if attempt % 2 == 0 else sides[::-1]:
            wall, cpu = timed(side, name)
            if side not in best or wall < best[side][0]:
                best[side] = (wall, cpu)
    checked = sqlite3.connect(os.path.join(scratch, "a.db"))
    checked.execute("ATTACH ? AS b", (os.path.join(scratch, "b.db"),))
    differ = checked.execute("SELECT count(*) FROM main.accounts AS x JOIN b.accounts AS y"
                             " USING (id) WHERE x.secret IS NOT y.secret").fetchone()[0]
    checked.close()
    (a, a_cpu), (b, b_cpu) = best[example], best[extension_update]
    print(f"SQLite run {run} (fastest of {tries}, load average {load:.1f}): the example's UPDATE"
          f" before {a:.0f} ms (CPU {a_cpu:.0f} ms), the extension's UPDATE {b:.0f} ms"
          f" (CPU {b_cpu:.0f} ms): {a / b:.2f}x (CPU {a_cpu / b_cpu:.2f}x); rows that differ:"
          f" {differ}", flush=True)
PY
"$python" "$scratch/bench_sqlite.py" "$scratch" "$extension" "$runs" "${CORVELL_BENCH_TRIES:-5}"

# The programs as a user runs them, each on a fresh copy written out first:
# the example before and the sqlite3 shell with the extension (each side's
# fastest of TRIES in the round, taking turns), and the example as it is on
# its own table (once a round).
now() { date +%s%N; }
fresh() { cp "$scratch/$1" "$scratch/$2"; sync; }
ms_since() { echo $(( ($(now) - $1) / 1000000 )); }
# The short values under the new key by the extension, to hold the
# example's answers to.
cp "$scratch/short.db" "$scratch/short-new.db"
sqlite3 "$scratch/short-new.db" ".load $extension" \
  "UPDATE accounts SET secret = corvell_rekey_hex(secret, 'old key', 'new key');"
for run in $(seq "$runs"); do
  before=; ext=
  for _ in $(seq "${CORVELL_BENCH_TRIES:-5}"); do
    fresh vault.db a.db
    start="$(now)"
    "$python" "$scratch/migrate_before.py" "$scratch/a.db" accounts secret \
      --old-key-file "$scratch/old.key" --new-key-file "$scratch/new.key" >/dev/null
    t="$(ms_since "$start")"; if [ -z "$before" ] || [ "$t" -lt "$before" ]; then before="$t"; fi
    fresh vault.db b.db
    start="$(now)"
    sqlite3 "$scratch/b.db" ".load $extension" \
      "UPDATE accounts SET secret = corvell_rekey_hex(secret, 'old key', 'new key');"
    t="$(ms_since "$start")"; if [ -z "$ext" ] || [ "$t" -lt "$ext" ]; then ext="$t"; fi
  done
  fresh short.db c.db
  start="$(now)"
  "$python" "$root/examples/migrate_sqlite.py" "$scratch/c.db" accounts secret \
    --old-key-file "$scratch/old.key" --new-key-file "$scratch/new.key" >/dev/null
  example="$(ms_since "$start")"
  differ="$(sqlite3 "$scratch/a.db" "ATTACH '$scratch/b.db' AS b; ATTACH '$scratch/c.db' AS c;
    ATTACH '$scratch/short-new.db' AS d;
    SELECT (SELECT count(*) FROM main.accounts AS x JOIN b.accounts AS y USING (id) WHERE x.secret <> y.secret)
         + (SELECT count(*) FROM c.accounts AS x JOIN d.accounts AS y USING (id) WHERE x.secret <> y.secret);")"
  awk -v r="$run" -v a="$before" -v b="$ext" -v c="$example" -v n="$rows" -v d="$differ" \
    -v t="${CORVELL_BENCH_TRIES:-5}" -v l="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
    printf "SQLite programs, run %d (fastest of %d, load average %s): the example before %d ms, the sqlite3 shell with the extension %d ms (%.2fx); the example now, 16-40 characters, once, %d ms (%.2f M rows/s); rows that differ: %d\n",
      r, t, l, a, b, a / b, c, n / c / 1000, d }'
done
fi  # sqlite

# --- Dask ---------------------------------------------------------------
if part dask; then
# From a file: the worker processes start by importing the main module.
cat >"$scratch/bench_dask.py" <<'PY'
import csv, os, sys, time


def main():
    scratch, rows, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    sys.path.insert(0, sys.argv[4])
    import corvell, dask_recrypt
    from distributed import Client, LocalCluster
    files = []
    for f in range(8):
        path = os.path.join(scratch, f"part-{f}.csv")
        with open(path, "w", newline="") as out:
            writer = csv.writer(out)
            writer.writerow(["id", "secret"])
            for i in range(f * rows // 8, (f + 1) * rows // 8):
                writer.writerow([i, corvell.encrypt_hex(b"customer %d of the old system" % i, b"old key").decode()])
        files.append(path)
    old, new = os.path.join(scratch, "old.key"), os.path.join(scratch, "new.key")
    # Every server on the loopback address: the scheduler's and the
    # workers' HTTP servers bind to all interfaces unless told otherwise.
    clusters = {n: LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                                dashboard_address="127.0.0.1:0",
                                worker_dashboard_address="127.0.0.1:0") for n in (1, 4)}
    clients = {n: Client(c) for n, c in clusters.items()}
    for run in range(1, runs + 1):
        took = {}
        for n in (1, 4):
            start = time.perf_counter()
            results, placed = dask_recrypt.run(clients[n], files, os.path.join(scratch, f"out{n}"),
                                               "secret", old, new)
            took[n] = time.perf_counter() - start
            assert placed and sum(r[1] for r in results) == rows
        print(f"Dask run {run}: 1 worker {took[1] * 1000:.0f} ms, 4 workers {took[4] * 1000:.0f} ms "
              f"({took[1] / took[4]:.2f}x)")
    for n in (1, 4):
        clients[n].close()
        clusters[n].close()


if __name__ == "__main__":  # not in the worker processes, which import this file
    main()
PY
"$python" "$scratch/bench_dask.py" "$scratch" "$rows" "$runs" "$root/examples"
fi  # dask
