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
