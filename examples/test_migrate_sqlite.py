"""The migration example on a real SQLite database file of 100,000 rows of
EncryStrHex values (made by the C library, whose results
tests/capi/identity_test.py holds against Corvell.dll's): every good value
comes out under the new key, every bad row is reported by its row id and
left as it was, and it all happens in one transaction."""
import sqlite3

import pytest

import corvell
import migrate_sqlite

OLD_KEY = b"old key\0!"  # a NUL inside; only the first 8 bytes count
NEW_KEY = b"n3w-k3y"
ROWS = 100_000


def plain_text(i):
    # Lengths 1 to 40 (every padding), some with NULs inside.
    text = b"customer %d " % i + b"x" * (i % 29)
    return text if i % 7 else b"a\0b" + text


# Row id -> a value that is not a valid cipher text, and why it is refused.
EIGHT_NULS = corvell.encrypt_hex(b"\0" * 8 + b"x", OLD_KEY)[:16].decode()
BAD = {
    11: ("DEDB143C0E2D3DCZ00ACD55E1FCFD508", "Error: not a Hex String"),
    222: ("ABC", "Error: the cipher text does not end on a whole block"),
    3333: (corvell.encrypt_hex(b"some", OLD_KEY).decode() + "00", "does not end on a whole block"),
    44444: (EIGHT_NULS, "decrypts to the empty text"),
    55555: (b"\x01\x02 blob", "not a text but bytes"),
    66666: (12345, "does not end on a whole block"),  # TEXT affinity keeps it as '12345'
    77777: ("0011223344556677é", "Error: not a Hex String"),
}
NULL_ROW = 88888
EMPTY_ROW = 99999


def make_database(path):
    connection = sqlite3.connect(path)
    connection.execute("CREATE TABLE accounts (id INTEGER PRIMARY KEY, secret TEXT)")
    rows = []
    for i in range(1, ROWS + 1):
        if i in BAD:
            value = BAD[i][0]
        elif i == NULL_ROW:
            value = None
        elif i == EMPTY_ROW:
            value = ""
        else:
            value = corvell.encrypt_hex(plain_text(i), OLD_KEY).decode()
        rows.append((i, value))
    with connection:
        connection.executemany("INSERT INTO accounts VALUES (?, ?)", rows)
    return connection


def all_values(connection):
    return dict(connection.execute("SELECT id, secret FROM accounts"))


@pytest.fixture
def database(tmp_path):
    connection = make_database(tmp_path / "accounts.db")
    yield connection
    connection.close()


def test_rewrites_every_good_value_and_reports_bad_rows_unchanged(database):
    before = all_values(database)
    statements = []
    database.set_trace_callback(statements.append)

    bad = migrate_sqlite.rekey_column(database, "accounts", "secret", OLD_KEY, NEW_KEY)

    database.set_trace_callback(None)
    assert [row.rowid for row in bad] == sorted(BAD)
    for row in bad:
        assert BAD[row.rowid][1] in row.reason, row
    after = all_values(database)
    assert len(after) == ROWS
    for i, value in after.items():
        if i in BAD or i == NULL_ROW:
            assert value == before[i], f"row {i} changed"
        elif i == EMPTY_ROW:
            assert value == ""
        else:
            assert corvell.decrypt_hex(value.encode(), NEW_KEY, strict=True) == plain_text(i), i
            assert value != before[i]
    # One transaction around one UPDATE.
    assert [s.split()[0] for s in statements] == ["BEGIN", "UPDATE", "COMMIT"], statements


def test_a_failure_midway_leaves_the_table_as_it_was(database, monkeypatch):
    before = all_values(database)
    calls = 0
    real_encrypt_hex = corvell.encrypt_hex

    def failing_encrypt_hex(text, key):
        nonlocal calls
        calls += 1
        if calls == ROWS // 2:
            raise RuntimeError("the disk is full")
        return real_encrypt_hex(text, key)

    monkeypatch.setattr(corvell, "encrypt_hex", failing_encrypt_hex)
    with pytest.raises(sqlite3.OperationalError):
        migrate_sqlite.rekey_column(database, "accounts", "secret", OLD_KEY, NEW_KEY)
    assert calls == ROWS // 2
    assert not database.in_transaction
    assert all_values(database) == before


def test_command_line(tmp_path, capsys):
    path = tmp_path / "small.db"
    connection = sqlite3.connect(path)
    connection.execute('CREATE TABLE "t x" (v TEXT)')
    with connection:
        connection.executemany('INSERT INTO "t x" VALUES (?)',
                               [(corvell.encrypt_hex(b"one", OLD_KEY).decode(),), ("zz",), (None,)])
    connection.close()
    (tmp_path / "old").write_bytes(OLD_KEY + b"\n")
    (tmp_path / "new").write_bytes(NEW_KEY + b"\r\n")

    status = migrate_sqlite.main([str(path), "t x", "v", "--old-key-file", str(tmp_path / "old"),
                                  "--new-key-file", str(tmp_path / "new")])

    out, err = capsys.readouterr()
    assert status == 1
    assert err == "row 2: Error: not a Hex String\n"
    assert out == "1 re-encrypted, 1 left unchanged\n"
    connection = sqlite3.connect(path)
    values = [v for (v,) in connection.execute('SELECT v FROM "t x" ORDER BY rowid')]
    connection.close()
    assert corvell.decrypt_hex(values[0].encode(), NEW_KEY) == b"one"
    assert values[1:] == ["zz", None]
