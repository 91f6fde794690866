"""The SQLite extension through Python's sqlite3: the case file held to the
C library's answers (the Python package), the argument types, the flags a
schema relies on, and an UPDATE that meets a bad row."""
import os
import re
import sqlite3
import subprocess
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
            got = db.execute(f"SELECT corvell_{operation}(?, ?, ?)",
                             (value, key, int(strict))).fetchone()[0]
        else:
            got = db.execute(f"SELECT corvell_{operation}(?, ?)", (value, key)).fetchone()[0]
    except sqlite3.OperationalError as error:
        return "ERROR " + str(error)
    return (got.encode() if isinstance(got, str) else got).hex()


def test_every_case_as_the_library_answers_it(db):
    # The identity test's generated cases, then more; a BLOB holds any of
    # them, and a TEXT the same bytes (test_text_and_blob_are_the_same_bytes).
    cases = [*make_cases.identity_cases(), *make_cases.cases(5000)]
    differing = [case for case in cases if answer(db, *case[:5]) != case[5]]
    assert differing == []
    assert len(cases) == 8000


KEYS = [b"alpha", b"alphabet", b"beta", b""]


def keyed_table(db):
    """Rows whose key changes in runs of 7 rows (run_key) and on every row
    (row_key), each with its text and its cipher text under both keys."""
    rows = [(i, KEYS[i // 7 % len(KEYS)], KEYS[i % 3], b"value %d" % i) for i in range(3000)]
    db.execute("CREATE TABLE keyed (id INTEGER PRIMARY KEY, run_key BLOB, row_key BLOB, plain BLOB)")
    db.executemany("INSERT INTO keyed VALUES (?, ?, ?, ?)", rows)
    return rows


@pytest.mark.parametrize("key", ["run_key", "row_key", "'alpha'", ":key"])
def test_a_kept_key_gives_each_row_its_own_answer(db, key):
    # A constant key (a literal, a bound parameter) is made ready once and
    # kept from row to row; a key column changes between rows. The oracle is
    # the single call of the Python package, row by row.
    rows = keyed_table(db)
    for bound in (b"alpha", b"beta"):  # the same statement, bound again
        got = db.execute(
            f"SELECT corvell_encrypt_hex(plain, {key}), corvell_encrypt(plain, {key}), "
            f"corvell_decrypt_hex(corvell_encrypt_hex(plain, 'other'), {key}, 0), "
            f"corvell_rekey_hex(corvell_encrypt_hex(plain, {key}), {key}, row_key, 1, 'none'), "
            f"corvell_decrypt_hex_error(corvell_encrypt_hex(plain, row_key), {key}) "
            "FROM keyed ORDER BY id", {"key": bound}).fetchall()
        want = []
        for _, run_key, row_key, plain in rows:
            k = {"run_key": run_key, "row_key": row_key, "'alpha'": b"alpha", ":key": bound}[key]
            hex_ = corvell.encrypt_hex(plain, k).decode()
            other = corvell.encrypt_hex(plain, b"other")
            misread = corvell.decrypt_hex(corvell.encrypt_hex(plain, row_key), k)
            want.append((hex_, corvell.encrypt(plain, k), corvell.decrypt_hex(other, k),
                         corvell.encrypt_hex(plain, row_key).decode(),
                         None if misread == plain or corvell.is_text(misread) else corvell.NOT_TEXT_MESSAGE))
        assert got == want
        if key == "row_key":
            assert [r[4] for r in got] == [None] * len(rows)


def test_text_and_blob_are_the_same_bytes(db):
    for operation, value, key, strict, _, want in make_cases.cases(2000):
        if operation == "decrypt_hex" and not want.startswith("ERROR "):
            text, blob = db.execute("SELECT corvell_decrypt_hex(?, ?, ?), corvell_decrypt_hex(?, ?, ?)",
                                    (value.decode(), key, strict, value, key, strict)).fetchone()
            assert text == blob == bytes.fromhex(want), value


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


@pytest.mark.parametrize("word", [b"bytes", 1, "bytesX", "NONE"])
def test_the_text_check_is_a_word_of_text(db, word):
    # Only TEXT names a text check: the word's bytes as a BLOB are refused
    # like any other misspelling.
    value = corvell.encrypt_hex(b"abc", b"key").decode()
    with pytest.raises(sqlite3.OperationalError, match="the text check must be"):
        db.execute("SELECT corvell_decrypt_hex_error(?, 'key', 1, ?)", (value, word)).fetchone()
    assert db.execute("SELECT corvell_decrypt_hex_error(?, 'key', 1, 'bytes'), "
                      "corvell_decrypt_hex_error(?, x'', 1, 'none')",
                      (value, value)).fetchone()[0] is None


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
    for update, message in [
            ("corvell_encrypt_hex(corvell_decrypt_hex(secret, 'old'), 'new')", "Error: not a Hex String"),
            ("corvell_rekey_hex(secret, 'old', 'new')", "Error: not a Hex String"),
            ("corvell_rekey_hex(secret, 'wrong', 'new') WHERE id <> 701", corvell.NOT_TEXT_MESSAGE)]:
        with pytest.raises(sqlite3.OperationalError, match=f"^{message}$"):
            db.execute(f"UPDATE accounts SET secret = {update}")
        assert db.execute("SELECT id, secret FROM accounts ORDER BY id").fetchall() == rows


MIGRATION = os.path.join(os.path.dirname(__file__), "migration", "run.sh")


def test_the_migration_in_sql(tmp_path):
    def run(old_key, skip=False):
        (tmp_path / "old.key").write_bytes(old_key + b"\r\n")
        (tmp_path / "new.key").write_bytes(b"new key\n")
        env = dict(os.environ, SKIP_REJECTS="1" if skip else "")
        return subprocess.run([MIGRATION, "vault.db", os.path.dirname(EXTENSION)], cwd=tmp_path,
                              env=env, capture_output=True, text=True)

    path = tmp_path / "vault.db"
    connection = sqlite3.connect(path)
    connection.execute("CREATE TABLE accounts (id INTEGER PRIMARY KEY, secret TEXT)")
    with connection:
        connection.executemany("INSERT INTO accounts VALUES (?, ?)", [
            (i, corvell.encrypt_hex(b"customer %d" % i, b"old key").decode()) for i in range(1, 25001)])
        connection.execute("UPDATE accounts SET secret = 'zz' WHERE id = 777")
        connection.execute("UPDATE accounts SET secret = NULL WHERE id = 778")
    secrets = lambda: connection.execute("SELECT id, secret FROM accounts ORDER BY id").fetchall()
    before = secrets()

    wrong = run(b"0ld key")
    assert wrong.returncode == 3 and "nothing was changed" in wrong.stderr
    assert "Error: the decrypted value is not text" in wrong.stderr
    assert secrets() == before
    stopped = run(b"old key")
    assert stopped.returncode == 3 and stopped.stderr.startswith("777|Error: not a Hex String\n")
    assert secrets() == before

    done = run(b"old key", skip=True)
    assert done.returncode == 1, done.stderr
    assert done.stdout == "check values: old 89DD88, new CFA79D\n"
    after = secrets()
    for (i, old), (_, new) in zip(before, after):
        if i in (777, 778):
            assert new == old
        else:
            assert corvell.decrypt_hex(new.encode(), b"new key", strict=True) == b"customer %d" % i
    assert run(b"old key", skip=True).returncode == 1
    assert secrets() == after


def test_a_result_past_the_length_limit_is_too_big(db):
    db.setlimit(sqlite3.SQLITE_LIMIT_LENGTH, 100)
    assert len(db.execute("SELECT corvell_encrypt_hex(?, 'k')", (b"x" * 40,)).fetchone()[0]) == 80
    with pytest.raises(sqlite3.DataError, match="too big"):
        db.execute("SELECT corvell_encrypt_hex(?, 'k')", (b"x" * 60,)).fetchone()


# Plain texts each side of the limits of the rows' own storage: results of
# up to 2048 bytes (a plain text of up to 1024) are made in the row's frame,
# longer ones in a buffer of their own.
LENGTHS = [0, 1, 7, 8, 9, 1016, 1017, 1024, 1025, 1032, 1033, 3000]


@pytest.mark.parametrize("key", ["'old key'", ":key", "row_key"])
def test_values_of_every_size_whichever_way_the_key_comes(db, key):
    # A kept key (a literal, a parameter) re-encrypts through one call of the
    # library from the second row on; a key column that changes from row to
    # row (two keys whose first 8 bytes are the same DES key, and a third)
    # through the single calls. The oracle is the package's single calls.
    keys = [b"old key", b"old key\x00", b"other k"]
    rows = []
    for i, n in enumerate(LENGTHS * 2):
        row_key = keys[i % 3] if key == "row_key" else b"old key"
        plain = bytes(65 + (i + j * 7) % 26 for j in range(n))
        rows.append((i, row_key, plain, corvell.encrypt_hex(plain, row_key).decode()))
    db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, row_key BLOB, plain BLOB, secret TEXT)")
    db.executemany("INSERT INTO t VALUES (?, ?, ?, ?)", rows)
    bound = {"key": b"old key"}
    got = db.execute(f"SELECT corvell_rekey_hex(secret, {key}, 'new key'), "
                     f"corvell_rekey_hex(secret || 'ABC', {key}, 'new key', 0, 'none'), "
                     f"corvell_decrypt_hex(secret, {key}), corvell_encrypt_hex(plain, {key}), "
                     f"corvell_decrypt_hex_error(secret, {key}) FROM t ORDER BY id", bound).fetchall()
    want = [(corvell.encrypt_hex(plain, b"new key").decode(),) * 2 +
            (plain, corvell.encrypt_hex(plain, k).decode(), None) for _, k, plain, _ in rows]
    assert got == want

    # Refusals and values that are not text, met after kept rows, short and long.
    for plain in (b"not \x01 text", b"x" * 2000 + b"\x02"):
        db.execute("INSERT INTO t VALUES (100, ?, ?, ?)",
                   (b"old key", plain, corvell.encrypt_hex(plain, b"old key").decode()))
        with pytest.raises(sqlite3.OperationalError, match=f"^{re.escape(corvell.NOT_TEXT_MESSAGE)}$"):
            db.execute(f"SELECT corvell_rekey_hex(secret, {key}, 'new key') FROM t ORDER BY id",
                       bound).fetchall()
        assert db.execute(f"SELECT corvell_rekey_hex(secret, {key}, 'new key', 1, 'none') "
                          "FROM t WHERE id = 100", bound).fetchone()[0] == \
            corvell.encrypt_hex(plain, b"new key").decode()
        db.execute("DELETE FROM t WHERE id = 100")
    for secret in (rows[8][3] + "0", rows[8][3][:-2] + "ZZ"):  # a partial block, not hex
        with pytest.raises(corvell.Error) as refusal:
            corvell.decrypt_hex(secret.encode(), b"old key", strict=True)
        db.execute("INSERT INTO t VALUES (100, ?, x'', ?)", (b"old key", secret))
        with pytest.raises(sqlite3.OperationalError, match=f"^{re.escape(str(refusal.value))}$"):
            db.execute(f"SELECT corvell_rekey_hex(secret, {key}, 'new key') FROM t ORDER BY id",
                       bound).fetchall()
        db.execute("DELETE FROM t WHERE id = 100")

