-- One batch of 10000 rows in one transaction; run it until it
-- changes no row. Each row it rewrites is marked with the new key's check
-- value, so a batch that was killed is done again whole and a second run
-- rewrites nothing.
UPDATE accounts SET secret = corvell_rekey_hex(secret, keys.old, keys.new),
                    secret_kcv = corvell_key_check_value(keys.new)
  FROM keys
  WHERE accounts.rowid IN (
    SELECT rowid FROM accounts
      WHERE secret IS NOT NULL AND secret_kcv IS NOT corvell_key_check_value(keys.new)
        AND corvell_decrypt_hex_error(secret, keys.old) IS NULL
      ORDER BY rowid LIMIT 10000);
SELECT changes();
