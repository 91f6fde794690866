"""Corvell's text functions for Python, byte for byte those of Corvell.dll.

    >>> import corvell
    >>> corvell.encrypt_hex(b"Hello, World!", b"key")
    b'DEDB143C0E2D3DCD00ACD55E1FCFD508'
    >>> corvell.decrypt_hex(b"DEDB143C0E2D3DCD00ACD55E1FCFD508", b"key")
    b'Hello, World!'
    >>> corvell.hash(b"abc", 8)
    b'A9993E36'

Texts, keys and results are bytes (any bytes-like object is taken). The
DLL's texts are in its host's ANSI code page, so a str is accepted only
together with encoding=, the code page you name; the results that are texts
then come back as str as well. A refused value raises corvell.Error, with the
library's own message: LastCharNulError ("Error: the last char is NULL
char.") for a text that ends in a zero byte, NotHexStringError ("Error: not a
Hex String") for a bad hex cipher text, PartialBlockError for input after
the last whole block when strict=True.

Many values under one key: corvell.Key(key) makes the key ready once, and
its encrypt_many, decrypt_many, encrypt_hex_many and decrypt_hex_many take a
sequence of bytes-like values and return a list (hash_many likewise, with no
key). Each entry is what the single call gives; a refused value's entry is
the exception the single call would raise, returned rather than raised. The
batch runs without the GIL, and one Key may serve many threads.

    >>> corvell.Key(b"key").encrypt_hex_many([b"Hello, World!", b"x\0"])
    [b'DEDB143C0E2D3DCD00ACD55E1FCFD508', LastCharNulError('Error: the last char is NULL char.')]

For migrations, Key.rekey_hex_many(values, new_key) decrypts hex cipher
texts (str or bytes) under its key, checks each text (is_text) and encrypts
it in hex under new_key, in one call; a value whose text fails the check is
a NotTextError, as a wrong old key gives.

The functions come from the C extension corvell._corvell, which calls
libcorvell.so.1, the C library of corvell_c.h: the rules live there.
"""
from ._corvell import (
    Error,
    Key,
    LastCharNulError,
    NotHexStringError,
    NotTextError,
    PartialBlockError,
    decrypt,
    decrypt_hex,
    encrypt,
    encrypt_hex,
    hash,
    hash_many,
)
from ._corvell import NOT_TEXT_MESSAGE, is_text, key_check_value


from ._version import __version__  # written by the build from the project's version
__all__ = [
    "Error",
    "NOT_TEXT_MESSAGE",
    "Key",
    "LastCharNulError",
    "NotHexStringError",
    "NotTextError",
    "PartialBlockError",
    "decrypt",
    "decrypt_hex",
    "encrypt",
    "encrypt_hex",
    "hash",
    "is_text",
    "key_check_value",
    "hash_many",
]
