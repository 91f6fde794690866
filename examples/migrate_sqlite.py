#!/usr/bin/env python3
"""Re-encrypt a column of EncryStrHex values under a new key, in batches.

The rows are read, converted and written a batch at a time, each batch in
a transaction of its own, in the order of the table's key (the rowid, or
the primary key of a table without one), so the journal never holds more
than one batch and a run that is stopped, killed or fails goes on where it
stopped when started again.

Nothing is written while a value does not read. Before the first write,
every value still to migrate is decrypted under the old key, strictly (a
hex text that does not end on a whole 16-digit block is refused, not cut
short), and checked to be text (no control character but TAB, LF and CR;
--text-check utf-8 also wants well-formed UTF-8, --text-check none checks
nothing): a wrong old key gives values that are not text. A value that is
not text (SQL type), not hex, not on a whole block, or not empty but
decrypting to the empty text (EncryStrHex never writes such a value) is a
reject too. With rejects the run stops before writing, unless
--skip-rejects is given: then those rows keep their value and are listed
on standard error and in the table corvell_rejects. NULL stays NULL.

The database keeps the state of each migration in the table
corvell_migration: the check values of both keys (the zero block
encrypted, 6 hex digits, see corvell.key_check_value), the key of the last
row written and whether it is done. So a second run with the same keys
re-encrypts nothing, and a run whose old key is not the key the column was
last migrated to is refused before it reads a row.

Usage:

    migrate_sqlite.py DATABASE TABLE COLUMN --old-key-file FILE --new-key-file FILE
                      [--batch ROWS] [--skip-rejects] [--text-check bytes|utf-8|none]

Each key file's bytes are the key, less one trailing line break, as with
the corvell tool. Exit status: 0 when every value is under the new key, 1
when rows were left unchanged (with --skip-rejects), 2 for a usage error,
3 when the migration failed or was refused (nothing more was written).
"""
import argparse
import json
import sqlite3
import sys

import corvell

DONE, LEFT_UNCHANGED, USAGE, FAILED = 0, 1, 2, 3


class BadRow:
    """A row left unchanged, and why: its key (the rowid, or the primary
    key's values as a tuple) and the reason."""

    __slots__ = ("rowid", "reason")

    def __init__(self, rowid, reason):
        self.rowid = rowid
        self.reason = reason

    def __repr__(self):
        return f"BadRow({self.rowid!r}, {self.reason!r})"


class MigrationRefused(Exception):
    """The migration would corrupt data or cannot go on; nothing more was
    written. rejects holds the rows that stopped it, if any."""

    def __init__(self, message, rejects=()):
        super().__init__(message)
        self.rejects = list(rejects)


class Result:
    """What a run did: rewritten values, rows left unchanged, and whether
    the column had been migrated to the new key already."""

    def __init__(self, rewritten, bad, already_done=False):
        self.rewritten = rewritten
        self.bad = bad
        self.already_done = already_done


def quote(name):
    """An SQL identifier, quoted."""
    return '"' + name.replace('"', '""') + '"'


STATE_TABLES = """
CREATE TABLE IF NOT EXISTS corvell_migration (
  tbl TEXT NOT NULL, col TEXT NOT NULL, old_kcv TEXT NOT NULL, new_kcv TEXT NOT NULL,
  checkpoint TEXT, state TEXT NOT NULL, rewritten INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (tbl, col, old_kcv, new_kcv));
CREATE TABLE IF NOT EXISTS corvell_rejects (
  tbl TEXT NOT NULL, col TEXT NOT NULL, new_kcv TEXT NOT NULL, row_key TEXT NOT NULL,
  message TEXT NOT NULL);
"""


def key_columns(connection, table):
    """The columns that order and find the table's rows: rowid, or the
    primary key of a table without a rowid."""
    if not connection.execute(
            "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?", (table,)).fetchone():
        raise MigrationRefused(f"no table {table!r}")
    try:
        connection.execute(f"SELECT rowid FROM {quote(table)} LIMIT 0")
        return ["rowid"]
    except sqlite3.OperationalError:
        pass
    info = connection.execute(f"PRAGMA table_info({quote(table)})").fetchall()
    primary = sorted((row[5], row[1]) for row in info if row[5] > 0)
    return [name for _, name in primary]


class Rows:
    """Reads and writes the table's rows in key order, from a checkpoint."""

    def __init__(self, connection, table, column, keys):
        self.connection = connection
        self.keys = keys
        names = ", ".join(quote(k) if k != "rowid" else "rowid" for k in keys)
        self.key_tuple = f"({names})"
        self.select = (f"SELECT {names}, {quote(column)} FROM {quote(table)} "
                       f"WHERE {self.key_tuple} > ({', '.join('?' * len(keys))}) "
                       f"ORDER BY {names} LIMIT ?")
        self.first = (f"SELECT {names}, {quote(column)} FROM {quote(table)} "
                      f"ORDER BY {names} LIMIT ?")
        where = " AND ".join(f"{quote(k) if k != 'rowid' else 'rowid'} = ?" for k in keys)
        self.update = f"UPDATE {quote(table)} SET {quote(column)} = ? WHERE {where}"

    def batch(self, after, size):
        """Up to `size` (key, value) pairs after the key `after` (None: from
        the first row); a key is a tuple."""
        if after is None:
            rows = self.connection.execute(self.first, (size,)).fetchall()
        else:
            rows = self.connection.execute(self.select, (*after, size)).fetchall()
        if len(self.keys) == 1:
            return [((row[0],), row[1]) for row in rows]
        n = len(self.keys)
        return [(tuple(row[:n]), row[n]) for row in rows]

    def write(self, changes):
        self.connection.executemany(self.update, [(value, *key) for key, value in changes])


def read_many(values, old_key, text_check):
    """For each value, its text under the old key (a corvell.Key) and None,
    or None and the reason it does not read; NULL gives (None, None). The
    hex values go to the library in one call."""
    # Not ASCII is not hex either: the library says so. A value that is no
    # text goes as the empty text and is told apart below.
    texts = old_key.decrypt_hex_many(
        [value.encode("utf-8") if type(value) is str else b"" for value in values], strict=True)
    check = text_check != "none"
    is_text = corvell.is_text
    read = []
    for value, text in zip(values, texts):
        # The common case first: a text that reads and is not empty.
        if type(text) is bytes and text and (not check or is_text(text, text_check)):
            read.append((text, None))
        elif value is None:
            read.append((None, None))
        elif type(value) is not str:
            read.append((None, f"not a text but {type(value).__name__}"))
        elif isinstance(text, corvell.Error):
            read.append((None, str(text)))
        elif value:
            read.append((None, "decrypts to the empty text" if not text else corvell.NOT_TEXT_MESSAGE))
        else:
            read.append((text, None))  # the empty value is the empty text
    return read


def convert_many(values, old_key, new_key, text_check):
    """For each value, the value under the new key and None, or None and the
    reason it does not read (read_many); NULL stays NULL. The texts that
    read go to the library in one call."""
    read = read_many(values, old_key, text_check)
    places = [i for i, (text, _) in enumerate(read) if text is not None]
    ciphers = new_key.encrypt_hex_many([read[i][0] for i in places])
    converted = [(None, reason) for _, reason in read]
    for i, cipher in zip(places, ciphers):
        if isinstance(cipher, corvell.Error):  # not met: a decrypted text never ends in NUL
            converted[i] = (None, str(cipher))
        else:
            converted[i] = (cipher.decode("ascii"), None)
    return converted


def recorded_rejects(connection, table, column, new_kcv, keys):
    """The rows a migration to new_kcv left unchanged, as corvell_rejects
    holds them."""
    return [BadRow(shown(tuple(json.loads(k))), m) for k, m in connection.execute(
        "SELECT row_key, message FROM corvell_rejects WHERE tbl = ? AND col = ? AND new_kcv = ? "
        "ORDER BY rowid", (table, column, new_kcv))]


def shown(key):
    return key[0] if len(key) == 1 else key


def rekey_column(connection, table, column, old_key, new_key, batch=10000,
                 skip_rejects=False, text_check="bytes"):
    """Re-encrypt every value of table.column from old_key to new_key, a
    batch of rows per transaction, resuming a migration of the same keys
    that was stopped. Returns a Result; raises MigrationRefused when it
    will not write (rejects without skip_rejects, a wrong old key, another
    migration half done). The connection must have no open transaction."""
    if connection.in_transaction:
        raise RuntimeError("commit or roll back the open transaction first")
    if text_check not in ("bytes", "utf-8", "none"):
        raise ValueError("text_check must be 'bytes', 'utf-8' or 'none'")
    old_kcv = corvell.key_check_value(old_key).decode()
    new_kcv = corvell.key_check_value(new_key).decode()
    if old_kcv == new_kcv:
        raise MigrationRefused(f"the old and the new key are the same key ({old_kcv})")
    keys = key_columns(connection, table)
    if column not in [row[1] for row in connection.execute(f"PRAGMA table_info({quote(table)})")]:
        raise MigrationRefused(f"no column {column!r} in {table!r}")
    rows = Rows(connection, table, column, keys)
    connection.executescript(STATE_TABLES)
    old, new = corvell.Key(old_key), corvell.Key(new_key)

    state = connection.execute(
        "SELECT old_kcv, new_kcv, checkpoint, state, rewritten FROM corvell_migration "
        "WHERE tbl = ? AND col = ? ORDER BY rowid DESC LIMIT 1", (table, column)).fetchone()
    checkpoint, rewritten = None, 0
    if state is not None:
        last_old, last_new, last_checkpoint, last_state, last_rewritten = state
        if last_state == "done" and last_new == new_kcv:
            return Result(0, recorded_rejects(connection, table, column, new_kcv, keys),
                          already_done=True)
        if last_state == "done" and last_new != old_kcv:
            raise MigrationRefused(
                f"the column is under the key {last_new}, the old key given is {old_kcv}: "
                "a wrong old key")
        if last_state == "running":
            if (last_old, last_new) != (old_kcv, new_kcv):
                raise MigrationRefused(
                    f"a migration from {last_old} to {last_new} is half done: finish it first")
            checkpoint = tuple(json.loads(last_checkpoint)) if last_checkpoint else None
            rewritten = last_rewritten

    # Every value still to migrate is read before the first write.
    bad, after = [], checkpoint
    while True:
        chunk = rows.batch(after, batch)
        if not chunk:
            break
        read = read_many([value for _, value in chunk], old, text_check)
        bad.extend(BadRow(shown(key), reason)
                   for (key, _), (_, reason) in zip(chunk, read) if reason is not None)
        after = chunk[-1][0]
    if bad and not skip_rejects:
        raise MigrationRefused(
            f"{len(bad)} values do not read under the old key ({old_kcv}): nothing was written",
            bad)

    if checkpoint is None and rewritten == 0:
        # A fresh start, also of keys that were used before (A to B, B to A,
        # A to B again): the state becomes the latest, the old rejects go.
        with connection:
            connection.execute(
                "DELETE FROM corvell_rejects WHERE tbl = ? AND col = ? AND new_kcv = ?",
                (table, column, new_kcv))
            connection.execute(
                "INSERT OR REPLACE INTO corvell_migration "
                "(tbl, col, old_kcv, new_kcv, checkpoint, state) VALUES (?, ?, ?, ?, NULL, 'running')",
                (table, column, old_kcv, new_kcv))
    while True:
        connection.execute("BEGIN IMMEDIATE")
        try:
            chunk = rows.batch(checkpoint, batch)
            changes, rejects = [], []
            converted_many = convert_many([value for _, value in chunk], old, new, text_check)
            for (key, _), (converted, reason) in zip(chunk, converted_many):
                if reason is not None:
                    if not skip_rejects:
                        raise MigrationRefused(
                            f"row {shown(key)!r} changed while migrating and does not read: {reason}",
                            [BadRow(shown(key), reason)])
                    rejects.append((json.dumps(key), reason))
                elif converted is not None:
                    changes.append((key, converted))
            rows.write(changes)
            connection.executemany(
                "INSERT INTO corvell_rejects VALUES (?, ?, ?, ?, ?)",
                [(table, column, new_kcv, k, m) for k, m in rejects])
            rewritten += len(changes)
            if chunk:
                checkpoint = chunk[-1][0]
            connection.execute(
                "UPDATE corvell_migration SET checkpoint = ?, rewritten = ?, state = ? "
                "WHERE tbl = ? AND col = ? AND old_kcv = ? AND new_kcv = ?",
                (json.dumps(checkpoint) if checkpoint else None, rewritten,
                 "running" if chunk else "done", table, column, old_kcv, new_kcv))
        except BaseException:
            connection.rollback()
            raise
        connection.commit()
        if not chunk:
            break
    # The rows left unchanged by this run and by the runs it resumed.
    return Result(rewritten, recorded_rejects(connection, table, column, new_kcv, keys))


def read_key(path):
    with open(path, "rb") as f:
        key = f.read()
    for ending in (b"\r\n", b"\n"):
        if key.endswith(ending):
            return key[: -len(ending)]
    return key


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("database")
    parser.add_argument("table")
    parser.add_argument("column")
    parser.add_argument("--old-key-file", required=True)
    parser.add_argument("--new-key-file", required=True)
    parser.add_argument("--batch", type=int, default=10000, help="rows per transaction")
    parser.add_argument("--skip-rejects", action="store_true",
                        help="migrate the values that read, leave the others unchanged")
    parser.add_argument("--text-check", choices=("bytes", "utf-8", "none"), default="bytes")
    args = parser.parse_args(argv)
    if args.batch < 1:
        parser.error("--batch must be at least 1")
    connection = sqlite3.connect(args.database, isolation_level=None)
    try:
        result = rekey_column(connection, args.table, args.column,
                              read_key(args.old_key_file), read_key(args.new_key_file),
                              batch=args.batch, skip_rejects=args.skip_rejects,
                              text_check=args.text_check)
    except MigrationRefused as refusal:
        for row in refusal.rejects:
            print(f"row {row.rowid}: {row.reason}", file=sys.stderr)
        print(f"migrate_sqlite: {refusal}", file=sys.stderr)
        return FAILED
    except sqlite3.Error as error:
        print(f"migrate_sqlite: {error}", file=sys.stderr)
        return FAILED
    finally:
        connection.close()
    for row in result.bad:
        print(f"row {row.rowid}: {row.reason}", file=sys.stderr)
    if result.already_done:
        print(f"already migrated to the new key, {len(result.bad)} left unchanged")
    else:
        print(f"{result.rewritten} re-encrypted, {len(result.bad)} left unchanged")
    return LEFT_UNCHANGED if result.bad else DONE


if __name__ == "__main__":
    sys.exit(main())
