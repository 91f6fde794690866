"""The migration example on a real SQLite database file of 100,000 rows of
EncryStrHex values (made by the C library, whose results
tests/capi/identity_test.py holds against Corvell.dll's): every good value
comes out under the new key, a bad row stops it before anything is written
or, when told, is reported by its row id and left as it was; batches of
rows per transaction that a killed run resumes; a wrong old key refused."""
import os
import signal
import sqlite3
import subprocess
import sys
import time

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
    database.set_trace_callback(lambda s: statements.append(s) if s.startswith(("BEGIN", "COMMIT")) else None)

    # Some texts hold NULs: the text check is off for them.
    result = migrate_sqlite.rekey_column(database, "accounts", "secret", OLD_KEY, NEW_KEY,
                                         batch=7000, skip_rejects=True, text_check="none")

    database.set_trace_callback(None)
    bad = result.bad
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
    assert result.rewritten == ROWS - len(BAD) - 1
    # A transaction a batch of 7000 rows (and one that finds none left).
    begins = [s for s in statements if s == "BEGIN IMMEDIATE"]
    assert len(begins) == -(-ROWS // 7000) + 1, statements
    rejects = database.execute("SELECT row_key, message FROM corvell_rejects").fetchall()
    assert sorted(int(k.strip("[]")) for k, _ in rejects) == sorted(BAD)


def test_a_value_that_does_not_read_stops_it_before_any_write(database):
    before = all_values(database)
    with pytest.raises(migrate_sqlite.MigrationRefused) as refusal:
        migrate_sqlite.rekey_column(database, "accounts", "secret", OLD_KEY, NEW_KEY,
                                    batch=5000, text_check="none")
    assert [row.rowid for row in refusal.value.rejects] == sorted(BAD)
    assert all_values(database) == before


def text_database(path, rows=3000, key=OLD_KEY):
    connection = sqlite3.connect(path)
    connection.execute("CREATE TABLE accounts (id INTEGER PRIMARY KEY, secret TEXT)")
    with connection:
        connection.executemany("INSERT INTO accounts VALUES (?, ?)",
                               [(i, corvell.encrypt_hex(b"customer %d" % i, key).decode())
                                for i in range(1, rows + 1)])
    return connection


def test_a_wrong_old_key_is_refused_before_anything_is_written(tmp_path, capsys):
    path = tmp_path / "text.db"
    text_database(path).close()
    before = sqlite3.connect(path).execute("SELECT * FROM accounts").fetchall()
    # The key file saved with a byte-order mark and CRLF: the key's first
    # 8 bytes are not the key's.
    (tmp_path / "old").write_bytes(b"\xef\xbb\xbf" + OLD_KEY + b"\r\n")
    (tmp_path / "new").write_bytes(NEW_KEY + b"\n")
    status = migrate_sqlite.main([str(path), "accounts", "secret", "--old-key-file",
                                  str(tmp_path / "old"), "--new-key-file", str(tmp_path / "new")])
    out, err = capsys.readouterr()
    assert status == migrate_sqlite.FAILED
    assert "Error: the decrypted value is not text" in err and "nothing was written" in err
    assert sqlite3.connect(path).execute("SELECT * FROM accounts").fetchall() == before


def test_a_second_run_re_encrypts_nothing_and_the_keys_are_checked(tmp_path):
    connection = text_database(tmp_path / "text.db")
    first = migrate_sqlite.rekey_column(connection, "accounts", "secret", OLD_KEY, NEW_KEY, batch=1000)
    assert first.rewritten == 3000 and first.bad == []
    after = connection.execute("SELECT * FROM accounts").fetchall()

    again = migrate_sqlite.rekey_column(connection, "accounts", "secret", OLD_KEY, NEW_KEY)
    assert again.already_done and again.rewritten == 0
    assert connection.execute("SELECT * FROM accounts").fetchall() == after
    # The column is under NEW_KEY now: a rotation from any other key is refused
    # by the check values, before a row is read.
    with pytest.raises(migrate_sqlite.MigrationRefused, match="wrong old key"):
        migrate_sqlite.rekey_column(connection, "accounts", "secret", OLD_KEY, b"third")
    third = migrate_sqlite.rekey_column(connection, "accounts", "secret", NEW_KEY, b"third")
    assert third.rewritten == 3000
    assert corvell.decrypt_hex(connection.execute(
        "SELECT secret FROM accounts WHERE id = 17").fetchone()[0].encode(), b"third") == b"customer 17"
    # Back and forth: keys used before start afresh, and stay resumable.
    back = migrate_sqlite.rekey_column(connection, "accounts", "secret", b"third", NEW_KEY)
    assert back.rewritten == 3000 and not back.already_done
    assert corvell.decrypt_hex(connection.execute(
        "SELECT secret FROM accounts WHERE id = 17").fetchone()[0].encode(), NEW_KEY) == b"customer 17"


def test_a_failure_midway_keeps_whole_batches_and_a_rerun_finishes(tmp_path, monkeypatch):
    connection = text_database(tmp_path / "text.db")
    calls = 0
    real_key = corvell.Key

    class FailingKey:
        # The batch of rows 1201-1600 meets a failure while it re-encrypts.
        def __init__(self, key):
            self.key = real_key(key)

        def check_hex_many(self, values, **options):
            return self.key.check_hex_many(values, **options)

        def rekey_hex_many(self, values, new_key, **options):
            nonlocal calls
            calls += 1
            if calls == 4:
                raise RuntimeError("the disk is full")
            return self.key.rekey_hex_many(values, new_key.key, **options)

    monkeypatch.setattr(corvell, "Key", FailingKey)
    with pytest.raises(RuntimeError):
        migrate_sqlite.rekey_column(connection, "accounts", "secret", OLD_KEY, NEW_KEY, batch=400)
    assert not connection.in_transaction
    values = dict(connection.execute("SELECT id, secret FROM accounts"))
    # Batches 1-3 (rows 1-1200) committed, batch 4 rolled back whole.
    for i, value in values.items():
        key = NEW_KEY if i <= 1200 else OLD_KEY
        assert corvell.decrypt_hex(value.encode(), key, strict=True) == b"customer %d" % i, i

    monkeypatch.setattr(corvell, "Key", real_key)
    result = migrate_sqlite.rekey_column(connection, "accounts", "secret", OLD_KEY, NEW_KEY, batch=400)
    assert result.rewritten == 3000
    for i, value in connection.execute("SELECT id, secret FROM accounts"):
        assert corvell.decrypt_hex(value.encode(), NEW_KEY, strict=True) == b"customer %d" % i, i


def test_a_run_killed_mid_way_leaves_the_database_intact_and_resumes(tmp_path):
    rows = 200_000
    path = tmp_path / "big.db"
    connection = sqlite3.connect(path)
    connection.execute("CREATE TABLE accounts (id INTEGER PRIMARY KEY, secret TEXT)")
    with connection:
        connection.executemany("INSERT INTO accounts VALUES (?, ?)",
                               ((i, corvell.encrypt_hex(b"customer %d" % i, OLD_KEY).decode())
                                for i in range(1, rows + 1)))
    connection.close()
    (tmp_path / "old").write_bytes(OLD_KEY)
    (tmp_path / "new").write_bytes(NEW_KEY)
    command = [sys.executable, os.path.join(os.path.dirname(__file__), "migrate_sqlite.py"),
               str(path), "accounts", "secret", "--old-key-file", str(tmp_path / "old"),
               "--new-key-file", str(tmp_path / "new"), "--batch", "2000"]
    run = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    watcher = sqlite3.connect(path, timeout=30)
    checkpoint = None
    deadline = time.monotonic() + 120
    try:
        while time.monotonic() < deadline and run.poll() is None:
            try:
                row = watcher.execute("SELECT checkpoint FROM corvell_migration").fetchone()
            except sqlite3.OperationalError:  # the state table is not there yet
                row = None
            if row and row[0] and json_key(row[0]) >= 20_000:
                break
            time.sleep(0.01)
        assert run.poll() is None, "the run ended before it could be killed"
        os.kill(run.pid, signal.SIGKILL)
    finally:
        run.wait()
        watcher.close()
    assert run.returncode == -signal.SIGKILL

    connection = sqlite3.connect(path)
    assert connection.execute("PRAGMA integrity_check").fetchone() == ("ok",)
    checkpoint = json_key(connection.execute("SELECT checkpoint FROM corvell_migration").fetchone()[0])
    assert 20_000 <= checkpoint < rows and checkpoint % 2000 == 0
    for i, value in connection.execute("SELECT id, secret FROM accounts"):
        key = NEW_KEY if i <= checkpoint else OLD_KEY
        assert corvell.decrypt_hex(value.encode(), key, strict=True) == b"customer %d" % i, i
    connection.close()

    resumed = subprocess.run(command, capture_output=True, text=True)
    assert resumed.returncode == 0, resumed.stderr
    assert resumed.stdout == f"{rows} re-encrypted, 0 left unchanged\n"
    connection = sqlite3.connect(path)
    for i, value in connection.execute("SELECT id, secret FROM accounts"):
        assert corvell.decrypt_hex(value.encode(), NEW_KEY, strict=True) == b"customer %d" % i, i
    connection.close()


def json_key(text):
    return int(text.strip("[]"))


def test_a_table_without_rowid_goes_by_its_primary_key(tmp_path):
    connection = sqlite3.connect(tmp_path / "norowid.db")
    connection.execute("CREATE TABLE t (region TEXT, n INTEGER, v TEXT, PRIMARY KEY (region, n)) "
                       "WITHOUT ROWID")
    rows = [(region, n, corvell.encrypt_hex(b"%s %d" % (region.encode(), n), OLD_KEY).decode())
            for region in ("east", "north", "west") for n in range(50)]
    rows[77] = (rows[77][0], rows[77][1], "zz")
    with connection:
        connection.executemany("INSERT INTO t VALUES (?, ?, ?)", rows)
    result = migrate_sqlite.rekey_column(connection, "t", "v", OLD_KEY, NEW_KEY, batch=20,
                                         skip_rejects=True)
    assert [row.rowid for row in result.bad] == [(rows[77][0], rows[77][1])]
    assert result.rewritten == len(rows) - 1
    for region, n, v in connection.execute("SELECT region, n, v FROM t"):
        if (region, n) != (rows[77][0], rows[77][1]):
            assert corvell.decrypt_hex(v.encode(), NEW_KEY) == b"%s %d" % (region.encode(), n)
        else:
            assert v == "zz"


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
    arguments = [str(path), "t x", "v", "--old-key-file", str(tmp_path / "old"),
                 "--new-key-file", str(tmp_path / "new")]

    # Refused: nothing written, exit status 3.
    assert migrate_sqlite.main(arguments) == 3
    out, err = capsys.readouterr()
    assert err.startswith("row 2: Error: not a Hex String\n") and "nothing was written" in err
    assert out == ""

    # Told to leave rejects: status 1.
    status = migrate_sqlite.main(arguments + ["--skip-rejects"])
    out, err = capsys.readouterr()
    assert status == 1
    assert err == "row 2: Error: not a Hex String\n"
    assert out == "1 re-encrypted, 1 left unchanged\n"
    connection = sqlite3.connect(path)
    values = [v for (v,) in connection.execute('SELECT v FROM "t x" ORDER BY rowid')]
    connection.close()
    assert corvell.decrypt_hex(values[0].encode(), NEW_KEY) == b"one"
    assert values[1:] == ["zz", None]

    # A second run: nothing re-encrypted, the rows left unchanged still said.
    assert migrate_sqlite.main(arguments + ["--skip-rejects"]) == 1
    out, err = capsys.readouterr()
    assert out == "already migrated to the new key, 1 left unchanged\n"


def test_rows_that_share_a_value_all_come_out_under_the_new_key(tmp_path):
    # A batch's UPDATE finds each new cipher text by the old value: rows
    # holding the same value, in one batch and across batches, each get it.
    connection = sqlite3.connect(tmp_path / "same.db")
    connection.execute("CREATE TABLE accounts (id INTEGER PRIMARY KEY, secret TEXT)")
    same = corvell.encrypt_hex(b"the same text", OLD_KEY).decode()
    with connection:
        connection.executemany("INSERT INTO accounts VALUES (?, ?)",
                               [(i, same if i % 3 else corvell.encrypt_hex(b"row %d" % i, OLD_KEY)
                                 .decode()) for i in range(1, 101)])
    result = migrate_sqlite.rekey_column(connection, "accounts", "secret", OLD_KEY, NEW_KEY,
                                         batch=16)
    assert result.rewritten == 100 and result.bad == []
    for i, value in connection.execute("SELECT id, secret FROM accounts"):
        want = b"the same text" if i % 3 else b"row %d" % i
        assert corvell.decrypt_hex(value.encode(), NEW_KEY, strict=True) == want, i
