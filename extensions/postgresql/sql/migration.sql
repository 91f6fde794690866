-- The migration of docs/databases.md, from start to end: a column of hex
-- cipher texts re-encrypted from an old key to a new one, in batches of
-- rows per transaction, each row marked with the new key's check value.
CREATE TABLE accounts (id bigint PRIMARY KEY, secret text);
INSERT INTO accounts SELECT i, corvell_encrypt_hex(convert_to('customer ' || i, 'UTF8'), 'old key')
  FROM generate_series(1, 2500) AS i;
INSERT INTO accounts VALUES (2501, NULL);

-- 1. The keys, in a table only the migrating role can read: no key in a
--    statement, so none in the server's log.
CREATE TABLE corvell_keys (name text PRIMARY KEY, key bytea NOT NULL);
REVOKE ALL ON corvell_keys FROM PUBLIC;
INSERT INTO corvell_keys VALUES ('old', 'old key'), ('new', 'new key'), ('wrong', '0ld key');

-- 2. The mark: the check value of the key each value is under.
ALTER TABLE accounts ADD COLUMN secret_kcv text;

-- 3. The migration, as a procedure that commits after each batch. It
--    refuses to start while any value still to migrate fails to read as
--    text under the old key, unless skip_rejects is true; then those rows
--    stay as they are, unmarked.
CREATE PROCEDURE corvell_rekey(tbl regclass, col name, mark name, old_name text, new_name text,
                               batch integer DEFAULT 10000, skip_rejects boolean DEFAULT false)
LANGUAGE plpgsql AS $$
DECLARE
  old_key bytea := (SELECT key FROM corvell_keys WHERE name = old_name);
  new_key bytea := (SELECT key FROM corvell_keys WHERE name = new_name);
  old_kcv text := corvell_key_check_value(old_key);
  new_kcv text := corvell_key_check_value(new_key);
  pending text;
  rejects bigint;
  done bigint;
  total bigint := 0;
BEGIN
  IF old_key IS NULL OR new_key IS NULL THEN
    RAISE EXCEPTION 'no key named % or %', old_name, new_name;
  END IF;
  -- The rows still to migrate: not NULL, under the old key or unmarked.
  pending := format('%I IS NOT NULL AND (%I IS NULL OR %I = %L)', col, mark, mark, old_kcv);
  EXECUTE format('SELECT count(*) FROM %s WHERE %s AND corvell_decrypt_hex_error(%I, $1) IS NOT NULL',
                 tbl, pending, col) INTO rejects USING old_key;
  IF rejects > 0 AND NOT skip_rejects THEN
    RAISE EXCEPTION '% values do not read under the old key (check value %): nothing was changed',
      rejects, old_kcv;
  END IF;
  IF skip_rejects THEN
    -- $1 is the old key in the statement below: the key is never in its text.
    pending := pending || format(' AND corvell_decrypt_hex_error(%I, $1) IS NULL', col);
  END IF;
  LOOP
    EXECUTE format('UPDATE %1$s SET %2$I = corvell_rekey_hex(%2$I, $1, $2), '
                   '%3$I = $3 WHERE ctid = ANY (ARRAY(SELECT ctid FROM %1$s WHERE %4$s LIMIT $4))',
                   tbl, col, mark, pending)
      USING old_key, new_key, new_kcv, batch;
    GET DIAGNOSTICS done = ROW_COUNT;
    EXIT WHEN done = 0;
    total := total + done;
    COMMIT;
  END LOOP;
  RAISE NOTICE '% values re-encrypted under the key %, % left unchanged', total, new_kcv, rejects;
END $$;

-- 4. A wrong old key is refused before anything is written.
CALL corvell_rekey('accounts', 'secret', 'secret_kcv', 'wrong', 'new', 1000);
SELECT count(*) AS marked FROM accounts WHERE secret_kcv IS NOT NULL;

-- 5. A value that does not read stops the migration; the rejects query
--    lists it; skip_rejects migrates the others and leaves it.
UPDATE accounts SET secret = 'DEDB143C0E2D3DCZ' WHERE id = 1234;
CALL corvell_rekey('accounts', 'secret', 'secret_kcv', 'old', 'new', 1000);
SELECT id, corvell_decrypt_hex_error(secret, (SELECT key FROM corvell_keys WHERE name = 'old'))
  FROM accounts WHERE secret_kcv IS NULL
    AND corvell_decrypt_hex_error(secret, (SELECT key FROM corvell_keys WHERE name = 'old')) IS NOT NULL;
CALL corvell_rekey('accounts', 'secret', 'secret_kcv', 'old', 'new', 1000, skip_rejects => true);

-- 6. Every value reads under the new key; a second run changes nothing.
SELECT count(*) AS migrated,
       count(*) FILTER (WHERE convert_from(corvell_decrypt_hex(secret, 'new key'), 'UTF8')
                        <> 'customer ' || id) AS wrong
  FROM accounts WHERE secret_kcv = corvell_key_check_value('new key');
CREATE TEMP TABLE before AS SELECT * FROM accounts;
CALL corvell_rekey('accounts', 'secret', 'secret_kcv', 'old', 'new', 1000, skip_rejects => true);
SELECT count(*) AS changed_by_the_second_run FROM accounts JOIN before USING (id)
  WHERE accounts.secret IS DISTINCT FROM before.secret;
