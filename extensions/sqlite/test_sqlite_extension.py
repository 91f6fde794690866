"""The SQLite extension through Python's sqlite3: the case file held to the
C library's answers (the Python package), the argument types, the flags a
schema relies on, and an UPDATE that meets a bad row."""
import os
import sqlite3
import sys

import pytest

import corvell

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "databases"))
import make_cases  # noqa: E402

EXTENSION = os.environ["CORVELL_SQLITE_EXTENSION"]


@pytest.fixture
def db():
    connection = sqlite3.connect(":memory:", isolation_level=None)
    connection.enable_load_extension(True)
    connection.load_extension(EXTENSION)
    connection.enable_load_extension(False)
    yield connection
    connection.close()


def answer(db, operation, value, key, strict, digits):
    try:
        if operation == "hash":
            got = db.execute("SELECT corvell_hash(?, ?)", (value, digits)).fetchone()[0]
        elif operation.startswith("decrypt"):
            if operation == "decrypt_hex":  # a hex text, as a TEXT column holds it
                value = value.decode()
            got = db.execute(f"SELECT corvell_{operation}(?, ?, ?)",
                             (value, key, int(strict))).fetchone()[0]
        else:
            got = db.execute(f"SELECT corvell_{operation}(?, ?)", (value, key)).fetchone()[0]
    except sqlite3.OperationalError as error:
        return "ERROR " + str(error)
    return (got.encode() if isinstance(got, str) else got).hex()


def test_every_case_as_the_library_answers_it(db):
    differing = [case for case in make_cases.cases(5000)
                 if answer(db, *case[:5]) != case[5]]
    assert differing == []


def test_rejects_agree_with_the_refusals(db):
    for operation, value, key, strict, _, want in make_cases.cases(2000):
        if operation != "decrypt_hex":
            continue
        got = db.execute("SELECT corvell_decrypt_hex_error(?, ?, ?, 'none')",
                         (value.decode(), key, int(strict))).fetchone()[0]
        assert got == (want[6:] if want.startswith("ERROR ") else None), (value, key, strict)


@pytest.mark.parametrize("value", [7, 2.5])
def test_numbers_are_refused_null_gives_null(db, value):
    with pytest.raises(sqlite3.OperationalError, match="must be TEXT or BLOB"):
        db.execute("SELECT corvell_encrypt_hex(?, 'key')", (value,)).fetchone()
    with pytest.raises(sqlite3.OperationalError, match="must be TEXT or BLOB"):
        db.execute("SELECT corvell_decrypt(x'00', ?)", (value,)).fetchone()
    assert db.execute("SELECT corvell_decrypt_hex(NULL, ?), corvell_encrypt(?, NULL)",
                      (b"k", b"v")).fetchone() == (None, None)


def test_deterministic_and_innocuous(db):
    # An index on an expression needs a deterministic function; a view read
    # with trusted_schema off needs an innocuous one.
    db.execute("CREATE TABLE t (secret TEXT)")
    db.execute("CREATE INDEX t_plain ON t (corvell_decrypt_hex(secret, 'key', 0))")
    db.execute("CREATE VIEW v AS SELECT corvell_decrypt_hex(secret, 'key') AS plain FROM t")
    db.execute("INSERT INTO t VALUES (?)", (corvell.encrypt_hex(b"abc", b"key").decode(),))
    db.execute("PRAGMA trusted_schema = OFF")
    assert db.execute("SELECT plain FROM v").fetchall() == [(b"abc",)]


def test_an_update_meeting_a_bad_row_rolls_back_whole(db):
    db.execute("CREATE TABLE accounts (id INTEGER PRIMARY KEY, secret TEXT)")
    rows = [(i, corvell.encrypt_hex(b"customer %d" % i, b"old").decode()) for i in range(1, 1001)]
    rows[700] = (701, "DEDB143C0E2D3DCZ")
    db.executemany("INSERT INTO accounts VALUES (?, ?)", rows)
    with pytest.raises(sqlite3.OperationalError, match="^Error: not a Hex String$"):
        db.execute("UPDATE accounts SET secret = "
                   "corvell_encrypt_hex(corvell_decrypt_hex(secret, 'old'), 'new')")
    assert db.execute("SELECT id, secret FROM accounts ORDER BY id").fetchall() == rows
