-- A parallel plan runs the functions in the workers, and a refusal raised
-- in a worker reaches the client.
CREATE TABLE wide (id integer, secret text);
INSERT INTO wide SELECT i, corvell_encrypt_hex(convert_to('value ' || i, 'UTF8'), 'key')
  FROM generate_series(1, 20000) AS i;
ANALYZE wide;
SET max_parallel_workers_per_gather = 4;
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
SET parallel_leader_participation = off;

EXPLAIN (COSTS OFF)
SELECT sum(length(corvell_decrypt_hex(secret, 'key'))) FROM wide;
SELECT sum(length(corvell_decrypt_hex(secret, 'key'))) FROM wide;
SELECT count(*) FROM wide
  WHERE convert_from(corvell_decrypt_hex(secret, 'key'), 'UTF8') <> 'value ' || id;

-- The rejects query in parallel.
UPDATE wide SET secret = 'not hex' WHERE id = 12345;
EXPLAIN (COSTS OFF)
SELECT id, corvell_decrypt_hex_error(secret, 'key') FROM wide
  WHERE corvell_decrypt_hex_error(secret, 'key') IS NOT NULL;
SELECT id, corvell_decrypt_hex_error(secret, 'key') FROM wide
  WHERE corvell_decrypt_hex_error(secret, 'key') IS NOT NULL;

-- The bad row raised in a worker (the leader takes no part), with the
-- library's message and SQLSTATE.
SELECT sum(length(corvell_decrypt_hex(secret, 'key'))) FROM wide;
\set VERBOSITY sqlstate
SELECT sum(length(corvell_decrypt_hex(secret, 'key'))) FROM wide;
\set VERBOSITY default

-- Each call site keeps the keys it made ready from row to row; rows whose
-- keys change from one to the next still get each its own key. The oracle:
-- each key's rows encrypted by a statement of its own, with that key only.
CREATE TABLE keyed (id integer, key bytea, old_key bytea, plain bytea, secret text);
-- The keys come in runs of rows (a key made ready) and change between them.
INSERT INTO keyed SELECT i, (ARRAY['alpha', 'alphabet', 'beta'])[i / 7 % 3 + 1]::bytea,
    (ARRAY['old', 'older'])[i / 5 % 2 + 1]::bytea, convert_to('value ' || i, 'UTF8'), NULL
  FROM generate_series(1, 20000) AS i;
ANALYZE keyed;
UPDATE keyed SET secret = corvell_encrypt_hex(plain, 'alpha') WHERE key = 'alpha';
UPDATE keyed SET secret = corvell_encrypt_hex(plain, 'alphabet') WHERE key = 'alphabet';
UPDATE keyed SET secret = corvell_encrypt_hex(plain, 'beta') WHERE key = 'beta';
SELECT key, count(DISTINCT secret) FROM keyed GROUP BY key ORDER BY key;
-- The keys of one statement change from row to row: serially, then in the
-- workers. Every count of rows that differ must be 0.
CREATE VIEW keyed_check AS SELECT
    count(*) FILTER (WHERE corvell_encrypt_hex(plain, key) <> secret) AS encrypt_hex,
    count(*) FILTER (WHERE corvell_encrypt(plain, key) <> decode(secret, 'hex')) AS encrypt,
    count(*) FILTER (WHERE corvell_decrypt_hex(secret, key) <> plain) AS decrypt_hex,
    count(*) FILTER (WHERE corvell_decrypt(decode(secret, 'hex'), key) <> plain) AS decrypt,
    count(*) FILTER (WHERE corvell_decrypt_hex_error(secret, key) IS NOT NULL) AS rejects,
    count(*) FILTER (WHERE corvell_decrypt_error(decode(secret, 'hex'), key) IS NOT NULL)
      AS raw_rejects,
    count(*) FILTER (WHERE corvell_decrypt_hex(corvell_rekey_hex(secret, key, old_key), old_key)
                           <> plain) AS rekey_hex,
    count(*) FILTER (WHERE corvell_rekey_hex(secret, key, old_key)
                           <> corvell_encrypt_hex(plain, old_key)) AS rekey_hex_new_key
  FROM keyed;
SET max_parallel_workers_per_gather = 0;
SELECT * FROM keyed_check;
SET max_parallel_workers_per_gather = 4;
EXPLAIN (COSTS OFF) SELECT * FROM keyed_check;
SELECT * FROM keyed_check;
-- The same text under the three keys of one statement: three answers.
SELECT count(DISTINCT corvell_encrypt_hex('value', key)) AS answers FROM keyed;
