"""The Python package: the DLL's results and refusals through the binding,
bytes in and out, str only with a named encoding, errors as exceptions
carrying the library's messages.

Known answers: FIPS 81 (DES ECB example), FIPS 180-1 (SHA-1), and the
values the README shows for Corvell.dll. That the package gives the DLL's
bytes for every kind of input is tests/capi/identity_test.py's part.
"""
import inspect
import random
import threading

import pytest

import corvell

FIPS81_KEY = bytes.fromhex("0123456789ABCDEF")
FIPS81_TEXT = b"Now is the time for all "
FIPS81_CIPHER = "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"

LAST_CHAR_NUL = "Error: the last char is NULL char."
NOT_HEX = "Error: not a Hex String"


@pytest.mark.parametrize(
    "call, want",
    [
        (lambda: corvell.encrypt_hex(FIPS81_TEXT, FIPS81_KEY), FIPS81_CIPHER.encode()),
        (lambda: corvell.encrypt(FIPS81_TEXT, FIPS81_KEY), bytes.fromhex(FIPS81_CIPHER)),
        (lambda: corvell.decrypt(bytes.fromhex(FIPS81_CIPHER), FIPS81_KEY), FIPS81_TEXT),
        (lambda: corvell.decrypt_hex(FIPS81_CIPHER.lower().encode(), FIPS81_KEY), FIPS81_TEXT),
        (lambda: corvell.encrypt_hex(b"Hello, World!", b"key"), b"DEDB143C0E2D3DCD00ACD55E1FCFD508"),
        (lambda: corvell.decrypt_hex(b"DEDB143C0E2D3DCD00ACD55E1FCFD508", b"key"), b"Hello, World!"),
        (lambda: corvell.encrypt_hex(b"", b"key"), b""),
        (lambda: corvell.decrypt_hex(b"G", b"key"), b""),
        (lambda: corvell.hash(b"abc"), b"A9993E364706816ABA3E25717850C2"),
        (lambda: corvell.hash(b"abc", 8), b"A9993E36"),
        (lambda: corvell.hash(b"abc", digits=1), b"A"),
        (lambda: corvell.hash(b"abc", 0), b""),
        (lambda: corvell.hash(b"abc", -(2**31)), b""),
        (lambda: corvell.hash(b"abc", 2**31 - 1), b"A9993E364706816ABA3E25717850C2"),
        (lambda: corvell.hash(b""), b"DA39A3EE5E6B4B0D3255BFEF956018"),
        (lambda: corvell.hash(b"a\0b"), b"4A3DEC2D1F8245280855C42DB0EE42"),
    ],
)
def test_known_answers(call, want):
    got = call()
    assert type(got) is bytes
    assert got == want


def test_round_trips_keep_every_byte_but_trailing_nuls():
    rng = random.Random(7)
    for length in range(0, 70):
        text = bytes(rng.choice([0, 0, rng.randrange(256)]) for _ in range(length))
        key = bytes(rng.randrange(256) for _ in range(rng.randrange(12)))
        if text.endswith(b"\0"):
            with pytest.raises(corvell.LastCharNulError):
                corvell.encrypt(text, key)
            text = text.rstrip(b"\0")
        raw = corvell.encrypt(text, key)
        digits = corvell.encrypt_hex(text, key)
        assert len(raw) == (len(text) + 7) // 8 * 8
        assert digits == raw.hex().upper().encode()
        assert corvell.decrypt(raw, key, strict=True) == text
        assert corvell.decrypt_hex(digits.lower(), key, strict=True) == text


def test_bytes_like_arguments_give_the_same_results():
    text, key = b"some text\0inside", b"k\0ey"
    want = corvell.encrypt_hex(text, key)
    assert corvell.encrypt_hex(bytearray(text), memoryview(key)) == want
    assert corvell.decrypt_hex(memoryview(want), bytearray(key)) == text
    assert corvell.hash(bytearray(text), 12) == corvell.hash(text, 12)


def test_str_needs_an_encoding():
    for call in (
        lambda: corvell.encrypt_hex("text", b"key"),
        lambda: corvell.encrypt_hex(b"text", "key"),
        lambda: corvell.decrypt_hex("00", b"key"),
        lambda: corvell.hash("abc"),
    ):
        with pytest.raises(TypeError, match="encoding="):
            call()
    with pytest.raises(TypeError, match="bytes-like"):
        corvell.encrypt(12, b"key")


def test_with_an_encoding_texts_go_in_and_come_out_as_str():
    # The host's ANSI code page decides the bytes: é is 0xE9 in cp1252.
    text, key = "café", "clé"
    digits = corvell.encrypt_hex(text, key, encoding="cp1252")
    assert digits == corvell.encrypt_hex(b"caf\xe9", b"cl\xe9").decode()
    assert corvell.decrypt_hex(digits, key, encoding="cp1252") == text
    assert corvell.decrypt_hex(digits.encode(), key.encode("cp1252"), encoding="cp1252") == text
    assert type(corvell.encrypt(text, key, encoding="cp1252")) is bytes
    assert corvell.hash(text, 8, encoding="cp1252") == corvell.hash(b"caf\xe9", 8).decode()
    assert corvell.hash(text, encoding="utf-8") == corvell.hash(text.encode("utf-8")).decode()
    with pytest.raises(UnicodeEncodeError):
        corvell.encrypt_hex("€uro", b"k", encoding="latin-1")
    with pytest.raises(UnicodeDecodeError):
        corvell.decrypt(corvell.encrypt(b"\xff", b"k"), b"k", encoding="utf-8")


def test_refusals_raise_the_libraries_messages():
    assert issubclass(corvell.Error, ValueError)
    for cls in (corvell.LastCharNulError, corvell.NotHexStringError, corvell.PartialBlockError):
        assert issubclass(cls, corvell.Error)

    cases = [
        (lambda: corvell.encrypt(b"abc\0", b"k"), corvell.LastCharNulError, LAST_CHAR_NUL),
        (lambda: corvell.encrypt_hex(b"\0", b"k"), corvell.LastCharNulError, LAST_CHAR_NUL),
        (lambda: corvell.encrypt_hex("abc\0", "k", encoding="ascii"), corvell.LastCharNulError,
         LAST_CHAR_NUL),
        (lambda: corvell.decrypt_hex(b"0G", b"k"), corvell.NotHexStringError, NOT_HEX),
        (lambda: corvell.decrypt_hex(b"0011223344556677 8", b"k"), corvell.NotHexStringError,
         NOT_HEX),
        (lambda: corvell.decrypt(b"123456789", b"k", strict=True), corvell.PartialBlockError, None),
        (lambda: corvell.decrypt_hex(b"0" * 17, b"k", strict=True), corvell.PartialBlockError, None),
    ]
    for call, cls, message in cases:
        with pytest.raises(cls) as caught:
            call()
        assert type(caught.value) is cls
        if message is not None:
            assert str(caught.value) == message
        assert str(caught.value).startswith("Error: ")


def test_lenient_reading_is_the_dlls():
    digits = corvell.encrypt_hex(b"Hello, World!", b"key")
    assert corvell.decrypt_hex(digits + b"Z", b"key") == b"Hello, World!"
    assert corvell.decrypt_hex(digits + b"0A", b"key") == b"Hello, World!"
    raw = corvell.encrypt(b"Hello, World!", b"key")
    assert corvell.decrypt(raw + b"\x01\x02", b"key") == b"Hello, World!"
    assert corvell.decrypt(raw[:7], b"key") == b""


def test_bad_arguments():
    with pytest.raises(OverflowError):
        corvell.hash(b"abc", 2**31)
    with pytest.raises(OverflowError):
        corvell.hash(b"abc", -(2**31) - 1)
    with pytest.raises(TypeError):
        corvell.encrypt_hex(b"abc")
    with pytest.raises(TypeError):
        corvell.encrypt_hex(b"abc", b"k", strict=True)
    with pytest.raises(TypeError):
        corvell.decrypt(b"abc", b"k", mode=1)
    with pytest.raises(TypeError):
        corvell.hash(b"abc", 8, digits=8)
    with pytest.raises(TypeError):
        corvell.encrypt_hex(b"abc", b"k", encoding=b"ascii")


def test_large_values_from_many_threads():
    # Values of 64 KiB and more are converted without the GIL: several
    # threads at once must each get exactly their own results.
    texts = [bytes([i + 1]) * (1 << 20) for i in range(6)]
    keys = [b"key-%d" % i for i in range(6)]
    want = [(corvell.encrypt_hex(t, k), corvell.hash(t)) for t, k in zip(texts, keys)]
    got = [None] * 6

    def work(i):
        results = []
        for _ in range(3):
            digits = corvell.encrypt_hex(texts[i], keys[i])
            results.append((digits, corvell.hash(texts[i])))
            assert corvell.decrypt_hex(digits, keys[i]) == texts[i]
        got[i] = results

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i in range(6):
        assert got[i] == [want[i]] * 3, f"thread {i}"


def test_functions_carry_signatures_and_docstrings():
    for name in ("encrypt", "decrypt", "encrypt_hex", "decrypt_hex", "hash"):
        fn = getattr(corvell, name)
        assert fn.__doc__ and "Corvell.dll" in fn.__doc__, name
        assert "encoding" in inspect.signature(fn).parameters, name
    assert list(inspect.signature(corvell.decrypt_hex).parameters) == ["hex", "key", "strict", "encoding"]


# ---- many values, one key -------------------------------------------------

def _single(call, value, **options):
    """The single call's answer, or the exception it raises."""
    try:
        return call(value, **options)
    except corvell.Error as error:
        return error


def _same(got, want):
    if isinstance(want, corvell.Error):
        return type(got) is type(want) and str(got) == str(want)
    return got == want


def _values(rng, key):
    texts = [bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 7, 8, 9, 16, 40, 300])))
             for _ in range(200)]
    texts = [t[:-1] + b"x" if t.endswith(b"\0") else t for t in texts]
    texts += [b"ends in NUL\0", b"\0", b""]
    ciphers = [corvell.encrypt(t, key) for t in texts if not t.endswith(b"\0")]
    hexes = [c.hex().encode() for c in ciphers] + [b"GG" * 8, b"0" * 17, b"abc"]
    return texts, ciphers + [b"\x01" * 11], hexes


def test_many_values_give_the_single_answers():
    rng = random.Random(19)
    key_text = b"many keys"
    texts, ciphers, hexes = _values(rng, key_text)
    key = corvell.Key(key_text)
    cases = [
        (key.encrypt_many, texts, lambda v: corvell.encrypt(v, key_text), {}),
        (key.encrypt_hex_many, texts, lambda v: corvell.encrypt_hex(v, key_text), {}),
        (key.decrypt_many, ciphers, lambda v, **o: corvell.decrypt(v, key_text, **o), {}),
        (key.decrypt_many, ciphers, lambda v, **o: corvell.decrypt(v, key_text, **o), {"strict": True}),
        (key.decrypt_hex_many, hexes, lambda v, **o: corvell.decrypt_hex(v, key_text, **o), {}),
        (key.decrypt_hex_many, hexes, lambda v, **o: corvell.decrypt_hex(v, key_text, **o),
         {"strict": True}),
    ]
    for many, values, single, options in cases:
        # bytes, bytearray and memoryview alike, in a list or a tuple
        mixed = tuple(bytearray(v) if i % 3 == 1 else memoryview(v) if i % 3 == 2 else v
                      for i, v in enumerate(values))
        for given in (list(values), mixed):
            got = many(given, **options)
            assert len(got) == len(values)
            for value, answer in zip(values, got):
                assert _same(answer, _single(single, value, **options)), (many.__name__, value)
    for digits in (30, 7, 0, -5, 99):
        assert corvell.hash_many(texts, digits) == [corvell.hash(t, digits) for t in texts]
    assert corvell.hash_many([]) == []
    assert key.encrypt_hex_many([]) == []


def test_many_values_bad_arguments():
    key = corvell.Key(b"k")
    with pytest.raises(TypeError):
        key.encrypt_many([b"ok", "a str"])
    with pytest.raises(TypeError):
        key.encrypt_many([b"ok", 5])
    with pytest.raises(TypeError):
        key.encrypt_many(5)
    with pytest.raises(TypeError):
        corvell.Key("a str")
    with pytest.raises(TypeError):
        key.encrypt_many([b"x"], strict=True)
    with pytest.raises(OverflowError):
        corvell.hash_many([b"x"], 2**31)


def test_one_key_from_many_threads():
    key = corvell.Key(b"shared")
    rng = random.Random(5)
    batches = [[bytes(rng.randrange(1, 256) for _ in range(rng.randrange(1, 40)))
                for _ in range(500)] for _ in range(8)]
    want = [[corvell.encrypt_hex(v, b"shared") for v in batch] for batch in batches]
    failures = []

    def work(i):
        for _ in range(20):
            if key.encrypt_hex_many(batches[i]) != want[i]:
                failures.append(i)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_many_values_across_the_binding_chunks():
    # More values than one call of the library takes from the binding, a
    # refusal and a bytearray in the later chunks, and a bad value after
    # them that refuses the whole call.
    key = corvell.Key(b"chunks")
    values = [b"%d" % i for i in range(5000)]
    values[4100] = b"ends in NUL\0"
    values[4999] = bytearray(b"last")
    got = key.encrypt_hex_many(values)
    assert len(got) == 5000
    for value, answer in zip(values, got):
        assert _same(answer, _single(lambda v: corvell.encrypt_hex(v, b"chunks"), value))
    with pytest.raises(TypeError, match="value 4500"):
        key.encrypt_hex_many(values[:4500] + [5])


def _rekey_single(value, old, new, strict, text_check):
    """rekey_hex_many's answer for one value, from the single calls."""
    if value is None:
        return None
    given = value.encode("utf-8") if isinstance(value, str) else bytes(value)
    try:
        text = corvell.decrypt_hex(given, old, strict=strict)
    except corvell.Error as error:
        return error
    if text_check is not None and not corvell.is_text(text, text_check):
        return corvell.NotTextError(corvell.NOT_TEXT_MESSAGE)
    cipher = corvell.encrypt_hex(text, new)
    return cipher.decode("ascii") if isinstance(value, str) else cipher


def test_rekey_and_check_give_what_the_single_calls_give():
    # More values than one chunk of the binding: texts of every padding,
    # ones that are not text, NULLs, damaged hex, str and bytes-like alike.
    rng = random.Random(18)
    old_text, new_text = b"old key", b"new key"
    old, new = corvell.Key(old_text), corvell.Key(new_text)
    values = []
    for i in range(5000):
        kind = i % 10
        if kind == 0:
            values.append(None)
        elif kind == 1:
            values.append(corvell.encrypt_hex(bytes(rng.randrange(1, 32) for _ in range(9)),
                                              old_text))  # control characters
        elif kind == 2:
            values.append("GG" * 8 if i % 20 == 2 else "0" * 17)
        elif kind == 3:
            values.append(bytearray(corvell.encrypt_hex(b"caf\xe9 %d" % i, old_text)))
        elif kind == 4:
            values.append("")
        else:
            text = b"customer %d " % i + b"x" * (i % 41)
            values.append(corvell.encrypt_hex(text, old_text).decode())
    values.append("00112233445566é7")  # not ASCII: not hex
    for strict in (True, False):
        for check in ("bytes", "utf-8", None):
            got = old.rekey_hex_many(values, new, strict=strict, text_check=check)
            checked = old.check_hex_many(values, strict=strict, text_check=check)
            assert len(got) == len(checked) == len(values)
            for i, (value, answer, outcome) in enumerate(zip(values, got, checked)):
                want = _rekey_single(value, old_text, new_text, strict, check)
                assert _same(answer, want), (i, value, answer, want)
                assert type(answer) is type(want), (i, answer)
                if isinstance(want, corvell.Error):
                    assert _same(outcome, want), (i, outcome)
                elif want is None:
                    assert outcome is None
                else:
                    given = value.encode() if isinstance(value, str) else bytes(value)
                    assert outcome == len(corvell.decrypt_hex(given, old_text, strict=strict)), i
    # 'none' is None; a wrong old key makes nearly every value not text.
    assert all(_same(a, b) for a, b in zip(old.rekey_hex_many(values, new, text_check="none"),
                                           old.rekey_hex_many(values, new, text_check=None)))
    wrong = corvell.Key(b"wrong").check_hex_many([v for v in values[5::10]])
    assert sum(isinstance(o, corvell.NotTextError) for o in wrong) > 0.9 * len(wrong)
    assert old.rekey_hex_many([], new) == [] and old.check_hex_many(()) == []


def test_rekey_bad_arguments():
    key = corvell.Key(b"k")
    with pytest.raises(TypeError):
        key.rekey_hex_many(["00"], b"not a Key")
    with pytest.raises(TypeError, match="value 1"):
        key.rekey_hex_many(["0011223344556677", 5], key)
    with pytest.raises(ValueError):
        key.check_hex_many(["00"], text_check="latin-1")
    with pytest.raises(TypeError):
        key.check_hex_many(5)
