-- The functions on known answers, their refusals and their NULLs.
CREATE EXTENSION corvell;
\pset null '(null)'

-- Encryption, raw and hex; decryption gives the text back.
SELECT corvell_encrypt_hex('Hello, World!', 'key');
SELECT encode(corvell_encrypt('Hello, World!', 'key'), 'hex');
SELECT convert_from(corvell_decrypt_hex('DEDB143C0E2D3DCD00ACD55E1FCFD508', 'key'), 'UTF8');
SELECT convert_from(corvell_decrypt_hex('dedb143c0e2d3dcd00acd55e1fcfd508', 'key'), 'UTF8');
SELECT convert_from(corvell_decrypt(corvell_encrypt('Hello, World!', 'key'), 'key'), 'UTF8');
-- Only the key's first 8 bytes count; bytes are bytes, NULs inside included.
SELECT corvell_encrypt_hex('a\000b'::bytea, '12345678') = corvell_encrypt_hex('a\000b'::bytea, '12345678 and more');
SELECT corvell_decrypt(corvell_encrypt('a\000b'::bytea, 'k'), 'k');
SELECT corvell_encrypt_hex('', 'key') = '' AS empty_in_empty_out;

-- Strict reading by default; lenient on request reads as Corvell.dll does.
SELECT corvell_decrypt_hex('DEDB143C0E2D3DCD00ACD55E1FCFD5087', 'key');
SELECT convert_from(corvell_decrypt_hex('DEDB143C0E2D3DCD00ACD55E1FCFD5087', 'key', false), 'UTF8');
SELECT corvell_decrypt('\x0102030405060708aa'::bytea, 'key');
SELECT length(corvell_decrypt('\x0102030405060708aa'::bytea, 'key', strict => false));

-- Refusals: the library's message, SQLSTATE 22023.
\set VERBOSITY sqlstate
SELECT corvell_encrypt_hex('ends in a NUL\000'::bytea, 'key');
SELECT corvell_decrypt_hex('DEDB143C0E2D3DCZ00ACD55E1FCFD508', 'key');
\set VERBOSITY default
SELECT corvell_encrypt('ends in a NUL\000'::bytea, 'key');
SELECT corvell_decrypt_hex('DEDB143C0E2D3DCZ00ACD55E1FCFD508', 'key');
SELECT corvell_decrypt_hex('ABC', 'key');

-- A result beyond the 1 GB limit of a value is refused before it is made,
-- SQLSTATE 54000: a text of 536870905 bytes has 536870912 in whole blocks,
-- 1073741824 hex digits, more than a value holds. The text 1 byte shorter
-- still gets its result, so the refusal is not early.
SELECT octet_length(corvell_encrypt_hex(convert_to(repeat('a', 536870904), 'UTF8'), 'key'));
SELECT corvell_encrypt_hex(convert_to(repeat('a', 536870905), 'UTF8'), 'key');
\set VERBOSITY sqlstate
SELECT corvell_encrypt_hex(convert_to(repeat('a', 536870905), 'UTF8'), 'key');
\set VERBOSITY default

-- The digest's digits, limited to 0..30.
SELECT corvell_hash('abc', 8), corvell_hash('abc'), corvell_hash('abc', 40) = corvell_hash('abc'),
       corvell_hash('abc', -1) = '' AS none;

-- STRICT: a NULL argument gives NULL.
SELECT corvell_encrypt(NULL, 'key'), corvell_decrypt_hex('00', NULL), corvell_hash(NULL),
       corvell_decrypt_hex('DEDB143C0E2D3DCD00ACD55E1FCFD508', 'key', NULL);

-- The key check value and the text check.
SELECT corvell_key_check_value(''), corvell_key_check_value('\x0123456789abcdef'::bytea);
SELECT corvell_is_text('Jos\303\251'::bytea), corvell_is_text('Jos\303\251'::bytea, 'utf-8'),
       corvell_is_text('caf\351'::bytea, 'utf-8'), corvell_is_text('a\001b'::bytea);
SELECT corvell_is_text('x', 'latin-1');
-- The check's words, exactly as written: a value that is text in bytes but
-- not UTF-8, under each word; any other spelling is refused.
SELECT word, corvell_decrypt_hex_error(corvell_encrypt_hex('caf\351'::bytea, 'key'), 'key', true, word)
  FROM (VALUES ('bytes'), ('utf-8'), ('utf8'), ('none')) AS words (word);
SELECT corvell_decrypt_hex_error('', 'key', true, 'UTF-8');
SELECT corvell_decrypt_hex_error('', 'key', true, 'utf-8 ');
SELECT corvell_decrypt_hex_error('', 'key', true, '');
SELECT corvell_is_text('x', 'none');

-- The rejects query: every row's refusal, none raised; with a wrong key the
-- values that decrypt to what is not text.
CREATE TABLE vault (id integer PRIMARY KEY, secret text);
INSERT INTO vault SELECT i, corvell_encrypt_hex(convert_to('customer ' || i, 'UTF8'), 'old key')
  FROM generate_series(1, 20) AS i;
UPDATE vault SET secret = 'DEDB143C0E2D3DCZ' WHERE id = 3;
UPDATE vault SET secret = secret || 'AB' WHERE id = 7;
INSERT INTO vault VALUES (21, NULL);
SELECT id, corvell_decrypt_hex_error(secret, 'old key') AS message FROM vault
  WHERE corvell_decrypt_hex_error(secret, 'old key') IS NOT NULL ORDER BY id;
SELECT count(*) AS rejects_with_lenient_reading FROM vault
  WHERE corvell_decrypt_hex_error(secret, 'old key', false) IS NOT NULL;
SELECT count(*) > 10 AS most_values_fail_under_a_wrong_key FROM vault
  WHERE corvell_decrypt_hex_error(secret, '0ld key') = 'Error: the decrypted value is not text';
SELECT count(*) AS rejects_unchecked FROM vault
  WHERE corvell_decrypt_hex_error(secret, '0ld key', true, 'none') IS NOT NULL;

-- Re-encryption in one call; a value that does not read, or that is not
-- text under the old key, is an error, and an UPDATE meeting one changes
-- nothing.
SELECT convert_from(corvell_decrypt_hex(corvell_rekey_hex(corvell_encrypt_hex('Zoë', 'old key'),
                                                          'old key', 'new key'), 'new key'), 'UTF8');
SELECT corvell_rekey_hex('DEDB143C0E2D3DCZ', 'old key', 'new key');
SELECT corvell_rekey_hex(corvell_encrypt_hex('a\001b'::bytea, 'old key'), 'old key', 'new key');
SELECT corvell_rekey_hex(corvell_encrypt_hex('a\001b'::bytea, 'old key'), 'old key', 'new key', true, 'none')
     = corvell_encrypt_hex('a\001b'::bytea, 'new key') AS unchecked;
CREATE TABLE before AS SELECT * FROM vault;
\set VERBOSITY sqlstate
UPDATE vault SET secret = corvell_rekey_hex(secret, '0ld key', 'new key') WHERE id NOT IN (3, 7);
\set VERBOSITY default
SELECT count(*) AS changed FROM vault JOIN before USING (id) WHERE vault.secret IS DISTINCT FROM before.secret;

-- Every function is IMMUTABLE STRICT PARALLEL SAFE.
SELECT proname, provolatile, proisstrict, proparallel FROM pg_proc
  WHERE proname LIKE 'corvell\_%' ORDER BY proname;
