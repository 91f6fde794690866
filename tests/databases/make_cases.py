#!/usr/bin/env python3
"""Writes a file of cases for the database extensions, each answered by the
Python package (the C library, which the identity test holds against
Corvell.dll): the identity test's own generated cases, then COUNT more of
this file's (default 5000), one tab-separated line per case in COPY's text
format,

    operation  value  key  strict  digits  text  want

value and key in hex; text whether the value is UTF-8 without a zero byte
(a text column of any database can hold it: every decrypt_hex case of this
file's own is); want the result's bytes in hex, or "ERROR " and the
library's message.

    make_cases.py FILE [COUNT]
"""
import os
import random
import sys

import corvell

SEED = 18
IDENTITY_TEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "capi")


def answer(operation, value, key, strict, digits):
    try:
        if operation == "encrypt":
            return corvell.encrypt(value, key).hex()
        if operation == "encrypt_hex":
            return corvell.encrypt_hex(value, key).hex()
        if operation == "decrypt":
            return corvell.decrypt(value, key, strict=strict).hex()
        if operation == "decrypt_hex":
            return corvell.decrypt_hex(value, key, strict=strict).hex()
        return corvell.hash(value, digits).hex()
    except corvell.Error as error:
        return "ERROR " + str(error)


def some_bytes(rng, longest):
    length = rng.randrange(longest + 1)
    kind = rng.randrange(4)
    if kind == 0:  # any byte, NULs included
        return bytes(rng.randrange(256) for _ in range(length))
    if kind == 1:  # printable ASCII
        return bytes(rng.randrange(32, 127) for _ in range(length))
    if kind == 2:  # ends in a NUL: refused for encryption
        return bytes(rng.randrange(1, 256) for _ in range(length)) + b"\0"
    return "Zoë, Ünal, 東京 ".encode()[: length]


def hex_cipher(rng, key):
    text = some_bytes(rng, 40).rstrip(b"\0") or b"x"
    hex_text = corvell.encrypt_hex(text, key).decode()
    damage = rng.randrange(8)
    if damage == 1:
        hex_text = hex_text.lower()
    elif damage == 2:  # a last odd digit
        hex_text += "7"
    elif damage == 3:  # a partial block
        hex_text += "A1B2"
    elif damage == 4:  # a character that is not a hex digit
        at = rng.randrange(len(hex_text))
        hex_text = hex_text[:at] + rng.choice("GzZ -é") + hex_text[at + 1:]
    elif damage == 5:
        hex_text = ""
    return hex_text.encode()


DIGITS = [-2147483648, -3, 0, 1, 7, 15, 29, 30, 31, 1000, 2147483647]


def cases(count):
    rng = random.Random(SEED)
    for i in range(count):
        operation = ("encrypt", "encrypt_hex", "decrypt", "decrypt_hex", "hash")[i % 5]
        key = some_bytes(rng, 12)
        strict = rng.random() < 0.5
        digits = rng.choice(DIGITS)
        if operation == "decrypt_hex":
            value = hex_cipher(rng, key)
        elif operation == "decrypt" and rng.random() < 0.5:
            value = corvell.encrypt(some_bytes(rng, 40).rstrip(b"\0"), key)
        else:
            value = some_bytes(rng, 40)
        yield operation, value, key, strict, digits, answer(operation, value, key, strict, digits)


def identity_cases():
    """The identity test's generated cases (3000, lenient), as it makes them."""
    sys.path.insert(0, IDENTITY_TEST)
    import identity_test

    names = {identity_test.ENCRYPT: "encrypt", identity_test.DECRYPT: "decrypt",
             identity_test.ENCRYPT_HEX: "encrypt_hex", identity_test.DECRYPT_HEX: "decrypt_hex",
             identity_test.HASH: "hash"}
    for c in identity_test.generate(random.Random(20261223), 600):
        operation = names[c.op]
        yield operation, c.value, c.key, c.strict, c.digits, answer(
            operation, c.value, c.key, c.strict, c.digits)


def is_text(value):
    if b"\0" in value:
        return False
    try:
        value.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


def main():
    path = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    with open(path, "w", encoding="utf-8") as out:
        for operation, value, key, strict, digits, want in (*identity_cases(), *cases(count)):
            out.write(f"{operation}\t{value.hex()}\t{key.hex()}\t{'t' if strict else 'f'}\t{digits}"
                      f"\t{'t' if is_text(value) else 'f'}\t{want}\n")


if __name__ == "__main__":
    main()
