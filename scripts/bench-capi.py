#!/usr/bin/env python3
"""The Python side of scripts/bench-capi.sh: a call of corvell.encrypt_hex on
a 16-byte value beside hashlib.sha1(value).hexdigest() in the same run (and
the same library call through ctypes, for the choice of binding), and the
SQLite migration of examples/migrate_sqlite.py on a 100,000-row database
file. Prints one "name value" line per figure.

    bench-capi.py LIBCORVELL_SO ROUNDS
"""
import ctypes
import hashlib
import os
import sqlite3
import sys
import tempfile
import timeit

import corvell

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "examples"))
import migrate_sqlite  # noqa: E402

library_path, rounds = sys.argv[1], int(sys.argv[2])

# A ctypes binding of the same library function, as thin as ctypes allows.
lib = ctypes.CDLL(library_path)
size = ctypes.c_size_t
lib.corvell_encrypt_hex_size.argtypes = [size]
lib.corvell_encrypt_hex_size.restype = size
lib.corvell_encrypt_hex.argtypes = [ctypes.c_char_p, size, ctypes.c_char_p, size,
                                    ctypes.c_char_p, size, ctypes.POINTER(size)]
lib.corvell_encrypt_hex.restype = ctypes.c_int
lib.corvell_message.argtypes = [ctypes.c_int]
lib.corvell_message.restype = ctypes.c_char_p


def ctypes_encrypt_hex(text, key, _fn=lib.corvell_encrypt_hex, _size=lib.corvell_encrypt_hex_size):
    out = ctypes.create_string_buffer(_size(len(text)))
    length = size()
    status = _fn(text, len(text), key, len(key), out, len(out), ctypes.byref(length))
    if status:
        raise corvell.Error(lib.corvell_message(status).decode())
    return out.raw[: length.value]


value, key = b"0123456789abcdef", b"bench-key"
assert ctypes_encrypt_hex(value, key) == corvell.encrypt_hex(value, key)
calls = {
    "python_encrypt_hex": ("f(v, k)", {"f": corvell.encrypt_hex, "v": value, "k": key}),
    "python_sha1_hexdigest": ("s(v).hexdigest()", {"s": hashlib.sha1, "v": value}),
    "python_ctypes_encrypt_hex": ("f(v, k)", {"f": ctypes_encrypt_hex, "v": value, "k": key}),
}
best = {name: float("inf") for name in calls}
number = 100_000
for round_ in range(rounds):
    order = list(calls) if round_ % 2 == 0 else list(reversed(calls))
    for name in order:
        statement, names = calls[name]
        seconds = min(timeit.repeat(statement, globals=names, number=number, repeat=3)) / number
        best[name] = min(best[name], seconds)
for name, seconds in best.items():
    print(name, f"{seconds:.6e}")

# The migration: a database file of 100,000 rows of EncryStrHex values,
# re-encrypted back and forth; the fastest run counts, and the slowest is
# shown beside it.
rows = 100_000
with tempfile.TemporaryDirectory() as work:
    connection = sqlite3.connect(os.path.join(work, "bench.db"))
    connection.execute("CREATE TABLE accounts (id INTEGER PRIMARY KEY, secret TEXT)")
    with connection:
        connection.executemany(
            "INSERT INTO accounts VALUES (?, ?)",
            ((i, corvell.encrypt_hex(b"customer %d %s" % (i, b"x" * (i % 29)), b"old").decode())
             for i in range(rows)))
    keys = [b"old", b"new"]
    times = []
    for run in range(max(3, rounds)):
        start = timeit.default_timer()
        result = migrate_sqlite.rekey_column(connection, "accounts", "secret", keys[run % 2],
                                             keys[(run + 1) % 2])
        times.append(timeit.default_timer() - start)
        assert not result.bad and result.rewritten == rows, (result.bad, result.rewritten)
    connection.close()
print("sqlite_rows_per_second_best", f"{rows / min(times):.0f}")
print("sqlite_rows_per_second_slowest", f"{rows / max(times):.0f}")
