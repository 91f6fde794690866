#!/usr/bin/env python3
"""Re-encrypt a column of EncryStrHex values under a new key, in SQL.

The corvell package's functions are registered with SQLite as one SQL
function, and a single UPDATE inside one transaction rewrites the column:

    UPDATE "accounts" SET "secret" = corvell_rekey(rowid, "secret")

Every value is decrypted under the old key, strictly (a hex text that does
not end on a whole 16-digit block is refused, not cut short), and encrypted
under the new one. A row whose value is not a valid cipher text keeps its
value unchanged and is reported by its row id: a value that is not text,
that is not hex, that does not end on a whole block, or that is not empty
but decrypts to the empty text (EncryStrHex never writes such a value, and
rewriting it would replace it with an empty one). NULL stays NULL. If
anything fails midway, the transaction is rolled back and the table is as
it was.

Usage:

    migrate_sqlite.py DATABASE TABLE COLUMN --old-key-file FILE --new-key-file FILE

Each key file's bytes are the key, less one trailing line break, as with
the corvell tool. Exit status 0 when every value was rewritten, 1 when rows
were left unchanged (listed on standard error), 2 for a usage error.
"""
import argparse
import sqlite3
import sys

import corvell


class BadRow:
    """A row left unchanged, and why."""

    __slots__ = ("rowid", "reason")

    def __init__(self, rowid, reason):
        self.rowid = rowid
        self.reason = reason

    def __repr__(self):
        return f"BadRow({self.rowid!r}, {self.reason!r})"


def quote(name):
    """An SQL identifier, quoted."""
    return '"' + name.replace('"', '""') + '"'


def rekey_column(connection, table, column, old_key, new_key):
    """Re-encrypt every value of table.column from old_key to new_key in one
    transaction; return the rows left unchanged as BadRow objects, in the
    order SQLite met them. The connection must have no open transaction."""
    if connection.in_transaction:
        raise RuntimeError("commit or roll back the open transaction first")
    bad = []
    decrypt_hex, encrypt_hex, Error = corvell.decrypt_hex, corvell.encrypt_hex, corvell.Error

    def rekey(rowid, value):
        if value is None:
            return None
        if type(value) is not str:
            bad.append(BadRow(rowid, f"not a text but {type(value).__name__}"))
            return value
        try:
            # Not ASCII is not hex either: the library says so.
            text = decrypt_hex(value.encode("utf-8"), old_key, strict=True)
        except Error as error:
            bad.append(BadRow(rowid, str(error)))
            return value
        if not text and value:
            bad.append(BadRow(rowid, "decrypts to the empty text"))
            return value
        return encrypt_hex(text, new_key).decode("ascii")

    connection.create_function("corvell_rekey", 2, rekey)
    connection.execute("BEGIN IMMEDIATE")
    try:
        connection.execute(
            f"UPDATE {quote(table)} SET {quote(column)} = corvell_rekey(rowid, {quote(column)})"
        )
    except BaseException:
        connection.rollback()
        raise
    connection.commit()
    return bad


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
    args = parser.parse_args(argv)
    connection = sqlite3.connect(args.database)
    try:
        bad = rekey_column(connection, args.table, args.column,
                           read_key(args.old_key_file), read_key(args.new_key_file))
        values = connection.execute(
            f"SELECT count({quote(args.column)}) FROM {quote(args.table)}").fetchone()[0]
    finally:
        connection.close()
    for row in bad:
        print(f"row {row.rowid}: {row.reason}", file=sys.stderr)
    print(f"{values - len(bad)} re-encrypted, {len(bad)} left unchanged")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
