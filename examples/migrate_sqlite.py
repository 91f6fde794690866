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

Each batch costs three statements and two library calls, and no Python
code runs for a row: its values are read by the range of keys it spans, checked
by one call (Key.check_hex_many) in the pass before the first write, then
converted by one call (Key.rekey_hex_many: decrypt, check, encrypt) and
written by one UPDATE of that range, which takes each value's new cipher
text from a dictionary by the old value through an SQL function.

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
from operator import itemgetter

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
    """The table's rows in key order, a batch at a time. A batch is the first
    `size` rows after a key; it is read, and written back, as the range of
    keys it spans, so that SQLite walks it in order rather than seeking each
    row. Keys are tuples."""

    def __init__(self, connection, table, column, keys):
        self.connection = connection
        self.keys = keys
        names = [quote(k) if k != "rowid" else "rowid" for k in keys]
        self.key_tuple = f"({', '.join(names)})"
        self.marks = f"({', '.join('?' * len(keys))})"
        self.table, self.column = quote(table), quote(column)
        order = ", ".join(names)
        last_first = ", ".join(f"{name} DESC" for name in names)
        # The batch's last key: the key `size` - 1 rows after its first, or
        # else the table's last.
        self.nth = f"SELECT {order} FROM {self.table} {{}} ORDER BY {order} LIMIT 1 OFFSET ?"
        self.last = f"SELECT {order} FROM {self.table} {{}} ORDER BY {last_first} LIMIT 1"
        self.keyed = f"SELECT {order}, {self.column} FROM {self.table} {{}} ORDER BY {order}"

    def _range(self, after, end):
        """The WHERE clause of the keys after `after` (None: from the first)
        up to `end` (None: to the last), and its parameters."""
        parts, params = [], []
        if after is not None:
            parts.append(f"{self.key_tuple} > {self.marks}")
            params.extend(after)
        if end is not None:
            parts.append(f"{self.key_tuple} <= {self.marks}")
            params.extend(end)
        return ("WHERE " + " AND ".join(parts)) if parts else "", params

    def end(self, after, size):
        """The key of the last row of the batch of `size` rows after
        `after`, or None when no row is left."""
        where, params = self._range(after, None)
        row = self.connection.execute(self.nth.format(where), (*params, size - 1)).fetchone()
        if row is None:
            row = self.connection.execute(self.last.format(where), params).fetchone()
        return tuple(row) if row is not None else None

    def values(self, after, end):
        """The column's values in the range, in no particular order."""
        where, params = self._range(after, end)
        rows = self.connection.execute(
            f"SELECT {self.column} FROM {self.table} {where}", params).fetchall()
        return list(map(first_column, rows))

    def keyed_values(self, after, end):
        """(key, value) of each row of the range, in key order."""
        where, params = self._range(after, end)
        n = len(self.keys)
        return [(tuple(row[:n]), row[n]) for row in
                self.connection.execute(self.keyed.format(where), params)]

    def write(self, after, end, mapping):
        """Sets each TEXT value of the range to mapping[value] in one UPDATE
        and returns the number of rows it wrote. A value's new cipher text is
        a function of the value alone (the same keys, the same text), so a
        mapping by value is exact and the UPDATE needs no row keys; a value
        missing from it fails the UPDATE, which then changes nothing."""
        where, params = self._range(after, end)
        self.connection.create_function(LOOKUP, 1, mapping.__getitem__, deterministic=True)
        try:
            return self.connection.execute(
                f"UPDATE {self.table} SET {self.column} = {LOOKUP}({self.column}) "
                f"{where} {'AND' if where else 'WHERE'} typeof({self.column}) = 'text'",
                params).rowcount
        finally:
            self.connection.create_function(LOOKUP, 1, None)


# The value of a row of one column, without Python code for each row.
first_column = itemgetter(0)

# The SQL function through which a batch's UPDATE reads its new values: a
# dictionary's own lookup, so that no Python code runs for a row.
LOOKUP = "corvell_migrated_value"

# The types of values that go to the library as they are, and of the
# answers of check_hex_many and rekey_hex_many when every value reads.
TEXT_OR_NULL = {str, type(None)}
LENGTH_OR_NULL = {int, type(None)}


def library_values(values):
    """The values as the library takes them: a value that is not TEXT (a
    BLOB, a number) as None, and refused by refusals()."""
    if set(map(type, values)) <= TEXT_OR_NULL:
        return values
    return [value if type(value) is str else None for value in values]


def refusals(values, outcomes):
    """The reason, by index, of each value that does not read: not TEXT,
    refused by the library (not hex, not on a whole block, not text under
    the old key), or not empty but decrypting to the empty text (EncryStrHex
    never writes such a value). `outcomes` are check_hex_many's (lengths)
    or rekey_hex_many's (cipher texts) answers for library_values(values).
    When every value reads, the test in front tells so with no loop in
    Python."""
    kinds = set(map(type, outcomes))
    if ((kinds <= LENGTH_OR_NULL and 0 not in outcomes) or
            (kinds <= TEXT_OR_NULL and "" not in outcomes)) and \
            set(map(type, values)) <= TEXT_OR_NULL:
        return {}
    reasons = {}
    for i, (value, outcome) in enumerate(zip(values, outcomes)):
        if value is None:
            continue
        if type(value) is not str:
            reasons[i] = f"not a text but {type(value).__name__}"
        elif isinstance(outcome, corvell.Error):
            reasons[i] = str(outcome)
        elif value and (outcome == 0 or outcome == ""):
            reasons[i] = "decrypts to the empty text"
    return reasons


def rejects_of(rows, after, end, values, reasons):
    """The rows of a batch whose values have reasons, as (key, reason) in
    key order."""
    by_value = {(type(values[i]), values[i]): reason for i, reason in reasons.items()}
    return [(key, by_value[(type(value), value)])
            for key, value in rows.keyed_values(after, end)
            if (type(value), value) in by_value]


def check_column(rows, old, after, batch, text_check):
    """Every row after the key `after` whose value does not read under old
    (a corvell.Key), as BadRows: the values read and checked a batch at a
    time by one library call each, nothing written."""
    bad = []
    while True:
        end = rows.end(after, batch)
        if end is None:
            return bad
        values = rows.values(after, end)
        reasons = refusals(values, old.check_hex_many(library_values(values), strict=True,
                                                      text_check=text_check))
        if reasons:
            bad.extend(BadRow(shown(key), reason)
                       for key, reason in rejects_of(rows, after, end, values, reasons))
        after = end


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

    check = None if text_check == "none" else text_check

    # Every value still to migrate is read and checked before the first
    # write, in one read transaction.
    connection.execute("BEGIN")
    try:
        bad = check_column(rows, old, checkpoint, batch, check)
    finally:
        connection.rollback()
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
            end = rows.end(checkpoint, batch)
            if end is not None:
                values = rows.values(checkpoint, end)
                converted = old.rekey_hex_many(library_values(values), new, strict=True,
                                               text_check=check)
                reasons = refusals(values, converted)
                mapping = dict(zip(values, converted))
                if reasons:
                    rejects = rejects_of(rows, checkpoint, end, values, reasons)
                    if not skip_rejects:
                        key, reason = rejects[0]
                        raise MigrationRefused(
                            f"row {shown(key)!r} changed while migrating and does not read: "
                            f"{reason}", [BadRow(shown(k), r) for k, r in rejects])
                    connection.executemany(
                        "INSERT INTO corvell_rejects VALUES (?, ?, ?, ?, ?)",
                        [(table, column, new_kcv, json.dumps(key), reason)
                         for key, reason in rejects])
                    for i in reasons:  # a reject that is TEXT is written as it is
                        if type(values[i]) is str:
                            mapping[values[i]] = values[i]
                not_text = sum(type(values[i]) is not str for i in reasons)
                texts = len(values) - values.count(None) - not_text
                written = rows.write(checkpoint, end, mapping)
                if written != texts:  # not met: the batch is in this transaction
                    raise RuntimeError(f"the batch after {checkpoint!r} wrote {written} rows "
                                       f"of its {texts}")
                rewritten += texts - (len(reasons) - not_text)
                checkpoint = end
            connection.execute(
                "UPDATE corvell_migration SET checkpoint = ?, rewritten = ?, state = ? "
                "WHERE tbl = ? AND col = ? AND old_kcv = ? AND new_kcv = ?",
                (json.dumps(checkpoint) if checkpoint else None, rewritten,
                 "running" if end is not None else "done", table, column, old_kcv, new_kcv))
        except BaseException:
            connection.rollback()
            raise
        connection.commit()
        if end is None:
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
