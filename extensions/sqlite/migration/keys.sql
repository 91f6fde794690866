-- The keys in a TEMP table, read from their files less a trailing line
-- break: no key in a statement, none in a shell history.
CREATE TEMP TABLE IF NOT EXISTS keys AS SELECT
  CAST(rtrim(CAST(readfile('old.key') AS TEXT), char(13, 10)) AS BLOB) AS old,
  CAST(rtrim(CAST(readfile('new.key') AS TEXT), char(13, 10)) AS BLOB) AS new;
