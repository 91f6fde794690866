-- The case file (the identity test's generated cases, then more): every
-- case answered by the extension as by the C library. A hex cipher text
-- that a text value cannot hold (a zero byte, or not UTF-8) is left out.
\getenv cases_file CORVELL_CASES
CREATE TABLE cases (operation text, value bytea, key bytea, strict_reading boolean, digits integer,
                    want text);
CREATE TEMP TABLE cases_in (operation text, value text, key text, strict boolean,
                            digits integer, is_text boolean, want text);
COPY cases_in FROM :'cases_file';
SELECT count(*) AS hex_cases_no_text_can_hold FROM cases_in
  WHERE operation = 'decrypt_hex' AND NOT is_text;
INSERT INTO cases SELECT operation, decode(value, 'hex'), decode(key, 'hex'), strict, digits, want
  FROM cases_in WHERE operation <> 'decrypt_hex' OR is_text;
SELECT count(*) AS cases FROM cases;

-- A refusal is answered as "ERROR " and the message, as the file has it.
CREATE FUNCTION answer(c cases) RETURNS text LANGUAGE plpgsql AS $$
BEGIN
  RETURN CASE c.operation
    WHEN 'encrypt' THEN encode(corvell_encrypt(c.value, c.key), 'hex')
    WHEN 'encrypt_hex' THEN encode(convert_to(corvell_encrypt_hex(c.value, c.key), 'UTF8'), 'hex')
    WHEN 'decrypt' THEN encode(corvell_decrypt(c.value, c.key, c.strict_reading), 'hex')
    WHEN 'decrypt_hex' THEN
      encode(corvell_decrypt_hex(convert_from(c.value, 'UTF8'), c.key, c.strict_reading), 'hex')
    WHEN 'hash' THEN encode(convert_to(corvell_hash(c.value, c.digits), 'UTF8'), 'hex')
  END;
EXCEPTION WHEN invalid_parameter_value THEN
  RETURN 'ERROR ' || SQLERRM;
END $$;

SELECT operation, count(*) > 0 AS has_cases,
       count(*) FILTER (WHERE want LIKE 'ERROR %') > 0 AS has_refusals,
       count(*) FILTER (WHERE answer(cases) IS DISTINCT FROM want) AS differing
  FROM cases GROUP BY operation ORDER BY operation;
-- The rejects function agrees with the decryptions' refusals.
SELECT count(*) AS differing_rejects FROM cases
  WHERE operation = 'decrypt_hex'
    AND corvell_decrypt_hex_error(convert_from(value, 'UTF8'), key, strict_reading, 'none')
        IS DISTINCT FROM (CASE WHEN want LIKE 'ERROR %' THEN substr(want, 7) END);
