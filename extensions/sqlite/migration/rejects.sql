-- The rejects, every value still to migrate that does not read as
-- text under the old key. Migrate only when this lists nothing, or when
-- every row it lists may stay as it is (the batch below skips them).
SELECT 'check values: old ' || corvell_key_check_value(old) || ', new ' || corvell_key_check_value(new)
  FROM keys;
SELECT accounts.rowid, corvell_decrypt_hex_error(secret, keys.old) FROM accounts, keys
  WHERE secret IS NOT NULL AND secret_kcv IS NOT corvell_key_check_value(keys.new)
    AND corvell_decrypt_hex_error(secret, keys.old) IS NOT NULL;
