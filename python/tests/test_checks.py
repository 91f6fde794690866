"""The migration checks through the package: the key check value against
OpenSSL's DES (when its legacy provider is there) and known answers, and
the text check on the readings a migration chooses between."""
import shutil
import subprocess

import pytest

import corvell


@pytest.mark.parametrize("key, want", [
    (b"", b"8CA64D"),
    (bytes.fromhex("0123456789ABCDEF") + b"ignored", b"D5D44F"),
])
def test_key_check_value_known_answers(key, want):
    assert corvell.key_check_value(key) == want


def openssl_check_value(key):
    block = (key[:8] + b"\0" * 8)[:8]
    run = subprocess.run(
        ["openssl", "enc", "-des-ecb", "-nopad", "-K", block.hex(), "-provider", "legacy",
         "-provider", "default"], input=b"\0" * 8, capture_output=True)
    if run.returncode != 0:
        pytest.skip("openssl's legacy provider (DES) is not available: " + run.stderr.decode()[:80])
    return run.stdout[:3].hex().upper().encode()


@pytest.mark.skipif(shutil.which("openssl") is None, reason="no openssl tool")
@pytest.mark.parametrize("key", [b"key", b"old key\0!", b"\xff" * 8, b"n3w-k3y"])
def test_key_check_value_is_des_of_the_zero_block(key):
    assert corvell.key_check_value(key) == openssl_check_value(key)


@pytest.mark.parametrize("value, as_bytes, as_utf8", [
    (b"", True, True),
    (b"Jos\xc3\xa9\tMar\xc3\xada\r\n", True, True),
    (b"caf\xe9", True, False),          # a single-byte code page's e-acute
    (b"a\0b", False, False),
    (b"\x1b[2J", False, False),
    (bytearray(b"plain"), True, True),
])
def test_is_text(value, as_bytes, as_utf8):
    assert corvell.is_text(value) is as_bytes
    assert corvell.is_text(value, "bytes") is as_bytes
    assert corvell.is_text(value, encoding="utf-8") is as_utf8


def test_the_message_of_a_value_that_is_not_text():
    assert corvell.NOT_TEXT_MESSAGE == "Error: the decrypted value is not text"


def test_is_text_refuses_what_is_not_a_choice():
    with pytest.raises(ValueError):
        corvell.is_text(b"x", "latin-1")
    with pytest.raises(TypeError):
        corvell.is_text("a str")
    with pytest.raises(TypeError):
        corvell.key_check_value(12)
