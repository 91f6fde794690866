-- The extension in the sqlite3 shell: known answers, refusals, NULLs.
.headers off
.mode list
.nullvalue (null)
SELECT corvell_encrypt_hex('Hello, World!', 'key');
SELECT hex(corvell_encrypt('Hello, World!', 'key'));
SELECT CAST(corvell_decrypt_hex('dedb143c0e2d3dcd00acd55e1fcfd508', 'key') AS TEXT);
SELECT typeof(corvell_decrypt_hex('DEDB143C0E2D3DCD00ACD55E1FCFD508', 'key')), typeof(corvell_encrypt_hex('a', 'k'));
-- TEXT and BLOB are the same bytes.
SELECT corvell_encrypt_hex(x'48656c6c6f2c20576f726c6421', x'6b6579') = corvell_encrypt_hex('Hello, World!', 'key');
SELECT hex(corvell_decrypt(corvell_encrypt(x'610062', 'k'), 'k'));
-- Strict by default, lenient on request.
SELECT corvell_decrypt_hex('DEDB143C0E2D3DCD00ACD55E1FCFD5087', 'key');
SELECT CAST(corvell_decrypt_hex('DEDB143C0E2D3DCD00ACD55E1FCFD5087', 'key', 0) AS TEXT);
SELECT corvell_encrypt(x'6100', 'key');
SELECT corvell_decrypt_hex('DEDB143C0E2D3DCZ00ACD55E1FCFD508', 'key');
SELECT corvell_hash('abc', 8), corvell_hash('abc'), corvell_hash('abc', -5) = '', corvell_hash('abc', 9223372036854775807) = corvell_hash('abc');
SELECT corvell_encrypt(NULL, 'key'), corvell_decrypt_hex('00', NULL), corvell_hash(NULL, 3);
-- Other types are refused.
SELECT corvell_encrypt_hex(42, 'key');
SELECT corvell_encrypt_hex('x', 4.5);
SELECT corvell_hash('abc', '8');
-- The key check value, the text check, the rejects.
SELECT corvell_key_check_value(''), corvell_key_check_value(x'0123456789abcdef');
SELECT corvell_is_text(x'4a6f73c3a9'), corvell_is_text(x'636166e9', 'utf-8'), corvell_is_text(x'610162');
SELECT corvell_decrypt_hex_error('DEDB143C0E2D3DCD00ACD55E1FCFD508', 'key'),
       corvell_decrypt_hex_error('DEDB143C0E2D3DCZ', 'key'),
       corvell_decrypt_hex_error('ABC', 'key', 0),
       corvell_decrypt_hex_error('ABC', 'key'),
       corvell_decrypt_hex_error(corvell_encrypt_hex('customer 1', 'old key'), '0ld key'),
       corvell_decrypt_hex_error(corvell_encrypt_hex('customer 1', 'old key'), '0ld key', 1, 'none');
-- Re-encryption in one call; refusals and values that are not text are errors.
SELECT CAST(corvell_decrypt_hex(corvell_rekey_hex(corvell_encrypt_hex('Zoë', 'old key'), 'old key', 'new key'), 'new key') AS TEXT);
SELECT corvell_rekey_hex('DEDB143C0E2D3DCZ', 'old key', 'new key');
SELECT corvell_rekey_hex(corvell_encrypt_hex(x'610162', 'old key'), 'old key', 'new key');
SELECT corvell_rekey_hex(corvell_encrypt_hex(x'610162', 'old key'), 'old key', 'new key', 1, 'none') = corvell_encrypt_hex(x'610162', 'new key');
SELECT corvell_rekey_hex('ABC', 'old key', 'new key', 0), corvell_rekey_hex(NULL, 'a', 'b');
