-- The corvell extension's functions. Values and keys are bytea; hex cipher
-- texts are text, as encode(..., 'hex') gives them. Every function is
-- IMMUTABLE STRICT PARALLEL SAFE: a NULL argument gives NULL.
\echo Use "CREATE EXTENSION corvell" to load this file. \quit

CREATE FUNCTION corvell_encrypt(data bytea, key bytea)
RETURNS bytea AS 'MODULE_PATHNAME', 'corvell_pg_encrypt'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION corvell_encrypt_hex(data bytea, key bytea)
RETURNS text AS 'MODULE_PATHNAME', 'corvell_pg_encrypt_hex'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION corvell_decrypt(data bytea, key bytea, strict boolean DEFAULT true)
RETURNS bytea AS 'MODULE_PATHNAME', 'corvell_pg_decrypt'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION corvell_decrypt_hex(data text, key bytea, strict boolean DEFAULT true)
RETURNS bytea AS 'MODULE_PATHNAME', 'corvell_pg_decrypt_hex'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION corvell_hash(data bytea, digits integer DEFAULT 30)
RETURNS text AS 'MODULE_PATHNAME', 'corvell_pg_hash'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

-- The rejects: the message a decryption would refuse the value with, or
-- NULL when it reads. With check 'bytes' or 'utf-8' a value that decrypts
-- to something that is not text in that reading is a reject too (the sign
-- of a wrong key); 'none' leaves the text unchecked.
CREATE FUNCTION corvell_decrypt_error(data bytea, key bytea, strict boolean DEFAULT true,
                                      "check" text DEFAULT 'bytes')
RETURNS text AS 'MODULE_PATHNAME', 'corvell_pg_decrypt_error'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION corvell_decrypt_hex_error(data text, key bytea, strict boolean DEFAULT true,
                                          "check" text DEFAULT 'bytes')
RETURNS text AS 'MODULE_PATHNAME', 'corvell_pg_decrypt_hex_error'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

-- Re-encryption in one call: decrypted under old_key, checked to be text as
-- the rejects functions check it, encrypted under new_key; a value that does
-- not read or is not text is an error, so an UPDATE meeting one changes
-- nothing.
CREATE FUNCTION corvell_rekey_hex(data text, old_key bytea, new_key bytea,
                                  strict boolean DEFAULT true, "check" text DEFAULT 'bytes')
RETURNS text AS 'MODULE_PATHNAME', 'corvell_pg_rekey_hex'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

-- The key check value: 6 capital hex digits to keep beside the data.
CREATE FUNCTION corvell_key_check_value(key bytea)
RETURNS text AS 'MODULE_PATHNAME', 'corvell_pg_key_check_value'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

-- Whether a value is text: 'bytes' (no control character but TAB, LF, CR)
-- or 'utf-8' (that, and well-formed UTF-8).
CREATE FUNCTION corvell_is_text(data bytea, encoding text DEFAULT 'bytes')
RETURNS boolean AS 'MODULE_PATHNAME', 'corvell_pg_is_text'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
