#!/usr/bin/env python3
"""Identity of every surface with Corvell.dll.

The same generated cases, and the published known-answer vectors of
../shared/peer-vectors (skipped when absent), go through five surfaces:

  dll     Corvell.dll, called as a host calls it (dll_batch_oracle.exe, 32-bit Wine)
  native  libcorvell.so.1 (capi_batch)
  x86     libcorvell-1.dll for 32-bit Windows (capi_batch.exe, 32-bit Wine)
  x64     libcorvell-1.dll for 64-bit Windows (capi_batch.exe, 64-bit Wine)
  python  the corvell package, in this process

and the many-values forms of the same, each case answered inside a batch of
like cases under one key object:

  native-many, x86-many, x64-many   corvell_many (capi_batch --many)
  python-many                       corvell.Key(...).*_many and hash_many
  tool-batch                        corvell encrypt-hex/decrypt-hex/hash
                                    --lines or -z --keep-going (the native
                                    tool), for the cases a record can hold

Every surface must give the DLL's answer byte for byte: the same result, or
the same refusal with the same message. Published vectors must also give
their published answers. The strict reading, which the DLL does not have,
is held across the other four and against the DLL's lenient answer.

Run by identity-test.sh, which finds the programs and prepares both Wine
prefixes. It ends with "N passed, N failed", counting cases.
"""
import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile

import corvell

ENCRYPT, DECRYPT, ENCRYPT_HEX, DECRYPT_HEX, HASH = range(5)
OP_NAMES = ["encrypt", "decrypt", "encrypt-hex", "decrypt-hex", "hash"]
OK, LAST_CHAR_NUL, NOT_HEX, PARTIAL_BLOCK = 0, 1, 2, 3
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1


class Case:
    __slots__ = ("op", "strict", "digits", "key", "value", "source", "want")

    def __init__(self, op, value, key=b"", digits=0, strict=False, source="generated", want=None):
        self.op, self.value, self.key, self.digits, self.strict = op, value, key, digits, strict
        self.source = source
        self.want = want  # a published answer: (status, result bytes)

    def describe(self):
        extra = f" digits={self.digits}" if self.op == HASH else ""
        extra += " strict" if self.strict else ""
        return (f"{self.source}: {OP_NAMES[self.op]}{extra} key={self.key.hex() or '-'} "
                f"value={self.value[:48].hex()}{'...' if len(self.value) > 48 else ''} "
                f"({len(self.value)} bytes)")


# ---- generated cases ------------------------------------------------------

NOT_HEX_BYTES = [b"G", b"g", b"Z", b" ", b"-", b"+", b"\0", b"\xff", b"\xb2", b"x", b"/", b":",
                 b"@", b"`", b"\t", b"\xc3"]
LENGTHS = list(range(0, 41)) + [63, 64, 65, 127, 128, 129, 255, 256, 1000, 2047, 2048, 2049, 4095]
DIGITS = [INT32_MIN, INT32_MIN + 1, -65536, -2, -1, 0, 1, 2, 15, 16, 29, 30, 31, 32, 1000,
          INT32_MAX - 1, INT32_MAX]


def generate(rng, per_operation):
    def some_bytes(n):
        return bytes(0 if rng.random() < 0.15 else rng.randrange(1, 256) for _ in range(n))

    def a_key():
        special = [b"", b"\0" * 8, b"12345678", b"12345678 and more", b"k", b"\0key"]
        return rng.choice(special) if rng.random() < 0.2 else some_bytes(rng.randrange(13))

    def a_text():
        text = some_bytes(rng.choice(LENGTHS))
        # About one text in eight ends in NUL, which encryption refuses.
        if text.endswith(b"\0") and rng.random() < 0.85:
            text = text[:-1] + b"z"
        return text

    def cipher_of(text, key):
        return corvell.encrypt(text.rstrip(b"\0"), key)

    def mixed_case(digits):
        return bytes(c | 0x20 if c >= 0x41 and rng.random() < 0.5 else c for c in digits)

    cases = []
    for _ in range(per_operation):
        cases.append(Case(ENCRYPT, a_text(), a_key()))
        cases.append(Case(ENCRYPT_HEX, a_text(), a_key()))

        key = a_key()
        if rng.random() < 0.5:
            value = some_bytes(rng.choice(LENGTHS))  # any bytes decrypt
        else:
            value = cipher_of(a_text(), key) + some_bytes(rng.randrange(8))
        cases.append(Case(DECRYPT, value, key if rng.random() < 0.9 else a_key()))

        key = a_key()
        digits = cipher_of(a_text(), key).hex().upper().encode()
        shape = rng.randrange(6)
        if shape == 1:
            digits = digits.lower()
        elif shape == 2:
            digits = mixed_case(digits)
        elif shape == 3:  # a last odd character, any byte: never read
            digits += rng.choice(NOT_HEX_BYTES + [b"0", b"A"])
        elif shape == 4:  # a part block of digits
            digits += bytes(rng.choice(b"0123456789abcdefABCDEF") for _ in range(rng.randrange(1, 16)))
        elif shape == 5 and digits:  # one character that is not a digit, anywhere
            at = rng.randrange(len(digits))
            digits = digits[:at] + rng.choice(NOT_HEX_BYTES) + digits[at + 1:]
        cases.append(Case(DECRYPT_HEX, digits, key))

        digits = rng.choice(DIGITS) if rng.random() < 0.6 else rng.randint(INT32_MIN, INT32_MAX)
        cases.append(Case(HASH, a_text(), digits=digits))
    return cases


# ---- published vectors ----------------------------------------------------

def des_vectors(folder):
    """(source, key, plain, cipher) from the peer DES files."""
    found = []
    path = os.path.join(folder, "openssl", "destest_ecb.txt")
    if os.path.exists(path):
        for n, line in enumerate(open(path)):
            fields = line.split()
            if len(fields) == 3 and not line.startswith("#"):
                found.append((f"openssl destest.c ECB #{n}",) + tuple(bytes.fromhex(f) for f in fields))
    path = os.path.join(folder, "go", "des_test.txt")
    if os.path.exists(path):
        for line in open(path):
            fields = line.split()
            if len(fields) == 5 and fields[0] == "ecb":
                found.append((f"go encryptDESTests #{fields[1]}",) +
                             tuple(bytes.fromhex(f) for f in fields[2:]))
    path = os.path.join(folder, "botan", "des.vec")
    if os.path.exists(path):
        section, entry, n = None, {}, 0
        for line in open(path):
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[DES]" and " = " in line:
                name, value = line.split(" = ", 1)
                entry[name] = bytes.fromhex(value)
                if name == "Out":
                    n += 1
                    found.append((f"botan des.vec #{n}", entry["Key"], entry["In"], entry["Out"]))
                    entry = {}
    return found


def sha1_vectors(folder):
    """(source, message, 40-digit digest) from the peer SHA-1 files."""
    found = []
    for name in ("SHA1ShortMsg.rsp", "SHA1LongMsg.rsp"):
        path = os.path.join(folder, "cavs", name)
        if not os.path.exists(path):
            continue
        length = None
        message = None
        for line in open(path):
            line = line.strip()
            if line.startswith("Len = "):
                length = int(line[6:])
            elif line.startswith("Msg = "):
                message = bytes.fromhex(line[6:])[: length // 8]
            elif line.startswith("MD = ") and message is not None:
                found.append((f"CAVS {name} Len={length}", message, line[5:].upper()))
                message = None
    path = os.path.join(folder, "botan", "sha1.vec")
    if os.path.exists(path):
        message, n = None, 0
        for line in open(path):
            line = line.rstrip("\n")
            if line.startswith("In = ") or line == "In =":
                message = bytes.fromhex(line[5:].strip())
            elif line.startswith("Out = ") and message is not None:
                n += 1
                found.append((f"botan sha1.vec #{n}", message, line[6:].strip().upper()))
                message = None
    return found


def published_cases(folder):
    cases = []
    for source, key, plain, cipher in des_vectors(folder):
        refused = plain.endswith(b"\0")
        encrypted = (LAST_CHAR_NUL, b"") if refused else (OK, cipher)
        cases.append(Case(ENCRYPT, plain, key, source=source, want=encrypted))
        cases.append(Case(ENCRYPT_HEX, plain, key, source=source,
                          want=(LAST_CHAR_NUL, b"") if refused else (OK, cipher.hex().upper().encode())))
        cases.append(Case(DECRYPT, cipher, key, source=source, want=(OK, plain.rstrip(b"\0"))))
        cases.append(Case(DECRYPT_HEX, cipher.hex().encode(), key, source=source,
                          want=(OK, plain.rstrip(b"\0"))))
    for source, message, digest in sha1_vectors(folder):
        cases.append(Case(HASH, message, digits=30, source=source, want=(OK, digest[:30].encode())))
        cases.append(Case(HASH, message, digits=7, source=source, want=(OK, digest[:7].encode())))
    return cases


# ---- the surfaces ---------------------------------------------------------

def write_cases(path, cases):
    with open(path, "wb") as out:
        out.write(b"CVCASES1")
        for c in cases:
            out.write(struct.pack("<BBxxiII", c.op, int(c.strict), c.digits, len(c.key), len(c.value)))
            out.write(c.key)
            out.write(c.value)


def read_answers(path, count):
    answers = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        status, message_length, result_length = struct.unpack_from("<BxxxII", data, at)
        at += 12
        message = data[at:at + message_length]
        at += message_length
        answers.append((status, message, data[at:at + result_length]))
        at += result_length
    if len(answers) != count:
        raise RuntimeError(f"{path}: {len(answers)} answers for {count} cases")
    return answers


def python_answers(cases):
    functions = {ENCRYPT: corvell.encrypt, DECRYPT: corvell.decrypt,
                 ENCRYPT_HEX: corvell.encrypt_hex, DECRYPT_HEX: corvell.decrypt_hex}
    statuses = {corvell.LastCharNulError: LAST_CHAR_NUL, corvell.NotHexStringError: NOT_HEX,
                corvell.PartialBlockError: PARTIAL_BLOCK}
    answers = []
    for c in cases:
        try:
            if c.op == HASH:
                result = corvell.hash(c.value, c.digits)
            elif c.op in (DECRYPT, DECRYPT_HEX):
                result = functions[c.op](c.value, c.key, strict=c.strict)
            else:
                result = functions[c.op](c.value, c.key)
            answers.append((OK, b"", result))
        except corvell.Error as error:
            answers.append((statuses.get(type(error), -1), str(error).encode(), b""))
    return answers


def python_many_answers(cases):
    """The cases in batches of like cases, through Key.*_many and hash_many."""
    statuses = {corvell.LastCharNulError: LAST_CHAR_NUL, corvell.NotHexStringError: NOT_HEX,
                corvell.PartialBlockError: PARTIAL_BLOCK}
    groups = {}
    for i, c in enumerate(cases):
        groups.setdefault((c.op, c.key, c.strict, c.digits if c.op == HASH else 0), []).append(i)
    answers = [None] * len(cases)
    for (op, key, strict, digits), members in groups.items():
        values = [cases[i].value for i in members]
        if op == HASH:
            results = corvell.hash_many(values, digits)
        else:
            k = corvell.Key(key)
            many = {ENCRYPT: k.encrypt_many, DECRYPT: k.decrypt_many,
                    ENCRYPT_HEX: k.encrypt_hex_many, DECRYPT_HEX: k.decrypt_hex_many}[op]
            results = many(values, strict=strict) if op in (DECRYPT, DECRYPT_HEX) else many(values)
        for i, result in zip(members, results):
            if isinstance(result, corvell.Error):
                answers[i] = (statuses.get(type(result), -1), str(result).encode(), b"")
            else:
                answers[i] = (OK, b"", result)
    return answers


MARKER = b"CORVELL-ERROR"
TOOL_COMMANDS = {ENCRYPT_HEX: "encrypt-hex", DECRYPT_HEX: "decrypt-hex", HASH: "hash"}


def tool_answers(tool, cases, expected, work, lenient):
    """The cases the tool's records can carry, in batches of like cases:
    {index: answer}. A value goes one a line when it holds no line break
    (and ends in no CR), else NUL-ended when it holds no NUL; a key must not
    end in a line break (the key file drops one); an answer must read back
    as one record (the tool refuses others on purpose, which no other
    surface does)."""
    groups = {}
    for i, c in enumerate(cases):
        if c.op not in TOOL_COMMANDS or c.key.endswith(b"\n"):
            continue
        status, _, result = expected[i]
        if b"\n" not in c.value and not c.value.endswith(b"\r"):
            mode = "--lines"
            if status == OK and c.op == DECRYPT_HEX and (
                    b"\n" in result or result.endswith(b"\r") or result == MARKER):
                continue
        elif b"\0" not in c.value:
            mode = "-z"
            if status == OK and c.op == DECRYPT_HEX and (b"\0" in result or result == MARKER):
                continue
        else:
            continue
        groups.setdefault((c.op, c.key, c.digits if c.op == HASH else 0, mode), []).append(i)
    answers = {}
    for n, ((op, key, digits, mode), members) in enumerate(groups.items()):
        key_file = os.path.join(work, f"tool-key-{n}")
        with open(key_file, "wb") as f:
            f.write(key)
        end = b"\n" if mode == "--lines" else b"\0"
        command = [tool, TOOL_COMMANDS[op], mode, "--keep-going"]
        if op == HASH:
            command += ["--digits", str(digits)]
        else:
            command += ["--key-file", key_file]
        if lenient and op == DECRYPT_HEX:
            command.append("--lenient")
        run = subprocess.run(command, input=b"".join(cases[i].value + end for i in members),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        outputs = run.stdout.split(end)
        if len(outputs) != len(members) + 1 or outputs[-1] != b"":
            raise RuntimeError(f"{' '.join(command)}: {len(outputs) - 1} answers for "
                               f"{len(members)} records: {run.stderr[:300]!r}")
        messages = {}
        for line in run.stderr.split(b"\n"):
            head, _, message = line.partition(b": ")
            words = head.split(b" ")
            if len(words) == 2 and words[0] in (b"line", b"record") and words[1].isdigit() \
                    and not message.startswith(b"warning: "):
                messages[int(words[1])] = message
        for number, (i, output) in enumerate(zip(members, outputs), start=1):
            if number in messages:
                wanted = expected[i][0] if expected[i][0] != OK else -1
                answers[i] = (wanted if messages[number] == expected[i][1] else -1,
                              messages[number], b"")
                if output != MARKER:
                    answers[i] = (-1, b"refused, but the answer is " + output, b"")
            else:
                answers[i] = (OK, b"", output)
    return answers


def run_programs(programs, cases, work, label):
    """Runs each (name, command, environment) on the cases at once."""
    cases_file = os.path.join(work, f"{label}.cases")
    write_cases(cases_file, cases)
    running = []
    for name, command, env in programs:
        answers_file = f"{label}-{name}.answers"
        process = subprocess.Popen(command + [os.path.basename(cases_file), answers_file], cwd=work,
                                   env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        running.append((name, process, answers_file))
    answers = {}
    for (name, command, env), (_, process, answers_file) in zip(programs, running):
        output = process.communicate()[0].decode(errors="replace")
        if process.returncode != 0 and not output:
            # 64-bit Wine has been seen, rarely, to end a program at start
            # with status 1 and no output, which no rerun repeated: such a
            # run is run once more, saying so.
            print(f"{name} exited {process.returncode} with no output at all; running it once more",
                  file=sys.stderr)
            process = subprocess.Popen(command + [os.path.basename(cases_file), answers_file],
                                       cwd=work, env=env, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT)
            output = process.communicate()[0].decode(errors="replace")
        if process.returncode != 0:
            raise RuntimeError(f"{name} exited {process.returncode}: {output}")
        answers[name] = read_answers(os.path.join(work, answers_file), len(cases))
    return answers


def show(answer):
    status, message, result = answer
    return f"status {status} {message.decode(errors='replace')!r}" if status else f"ok {result.hex()}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", required=True)
    parser.add_argument("--dll-oracle", required=True)
    parser.add_argument("--x86", required=True)
    parser.add_argument("--x64", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--wine32-prefix", required=True)
    parser.add_argument("--wine64-prefix", required=True)
    parser.add_argument("--wine64", default="/usr/lib/wine/wine64")
    parser.add_argument("--vectors", default="")
    parser.add_argument("--cases-per-operation", type=int, default=600)
    args = parser.parse_args()

    base = {k: v for k, v in os.environ.items() if not k.startswith("WINE")}
    base.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    wine32 = dict(base, WINEPREFIX=args.wine32_prefix, WINEARCH="win32")
    wine64 = dict(base, WINEPREFIX=args.wine64_prefix, WINEARCH="win64", WINELOADER=args.wine64)

    cases = generate(random.Random(20261223), args.cases_per_operation)
    published = []
    if args.vectors and os.path.isdir(args.vectors):
        published = published_cases(args.vectors)
        print(f"published vectors: {len(published)} cases from {args.vectors}")
    else:
        print("published vectors: skipped, ../shared/peer-vectors is not there")
    # Half the cases once more under one key, so that the batches of the
    # many-values forms hold many short values side by side (cipher texts
    # made under other keys still decrypt to bytes).
    pick = random.Random(19)
    one_key = [Case(c.op, c.value, b"one key", digits=c.digits, source="one key")
               for c in cases if pick.random() < 0.5]
    lenient = cases + one_key + published
    rng = random.Random(7)
    strict = [Case(c.op, c.value, c.key, strict=True, source="strict")
              for c in lenient if c.op in (DECRYPT, DECRYPT_HEX) and rng.random() < 0.5]

    passed = failed = 0
    shown = 0

    def report(case, problem, answers):
        nonlocal shown
        if shown < 20:
            print(f"FAIL {case.describe()}: {problem}")
            for name, answer in answers.items():
                print(f"       {name:6} {show(answer)[:160]}")
        shown += 1

    with tempfile.TemporaryDirectory() as work:
        programs = [
            ("dll", ["wine", args.dll_oracle], wine32),
            ("native", [args.native], base),
            ("x86", ["wine", args.x86], wine32),
            ("x64", [args.wine64, args.x64], wine64),
            ("native-many", [args.native, "--many"], base),
            ("x86-many", ["wine", args.x86, "--many"], wine32),
            ("x64-many", [args.wine64, args.x64, "--many"], wine64),
        ]
        answers = run_programs(programs, lenient, work, "lenient")
        answers["python"] = python_answers(lenient)
        answers["python-many"] = python_many_answers(lenient)
        tool = tool_answers(args.tool, lenient, answers["dll"], work, lenient=True)
        for i, case in enumerate(lenient):
            these = {name: answers[name][i] for name in answers}
            if i in tool:
                these["tool-batch"] = tool[i]
            dll = these["dll"]
            problems = [name for name, answer in these.items() if answer != dll]
            if case.want is not None and (dll[0], dll[2]) != case.want:
                problems.append(f"published answer {case.want[0]} {case.want[1].hex()}")
            if problems:
                failed += 1
                report(case, "differs from the DLL: " + ", ".join(problems), these)
            else:
                passed += 1

        # The strict reading: the four surfaces that have it agree, and each
        # answer is the DLL's lenient one unless input after the last whole
        # block is refused.
        strict_answers = run_programs(programs[1:], strict, work, "strict")
        strict_answers["python"] = python_answers(strict)
        strict_answers["python-many"] = python_many_answers(strict)
        strict_tool = tool_answers(args.tool, strict, strict_answers["native"], work, lenient=False)
        dll_by_value = {(c.op, c.value, c.key): answers["dll"][i] for i, c in enumerate(lenient)}
        for i, case in enumerate(strict):
            these = {name: strict_answers[name][i] for name in strict_answers}
            if i in strict_tool:
                these["tool-batch"] = strict_tool[i]
            first = these["native"]
            problems = [name for name, answer in these.items() if answer != first]
            lenient_answer = dll_by_value[(case.op, case.value, case.key)]
            n = len(case.value)
            has_tail = n % 8 != 0 if case.op == DECRYPT else n % 16 != 0
            if lenient_answer[0] == NOT_HEX:
                want_status = NOT_HEX
            else:
                want_status = PARTIAL_BLOCK if has_tail else lenient_answer[0]
            if first[0] != want_status or (want_status == OK and first != lenient_answer):
                problems.append(f"strict reading: want status {want_status}")
            if problems:
                failed += 1
                report(case, ", ".join(problems), dict(these, dll_lenient=lenient_answer))
            else:
                passed += 1

    kinds = {}
    for c in lenient:
        kinds[OP_NAMES[c.op]] = kinds.get(OP_NAMES[c.op], 0) + 1
    refusals = sum(1 for a in answers["dll"] if a[0] != OK)
    print(f"lenient cases: {len(lenient)} ({len(cases)} generated, {len(published)} published; "
          + ", ".join(f"{k} {v}" for k, v in kinds.items())
          + f"), {refusals} of them refused by the DLL; surfaces: dll, native, x86, x64, python, "
          + f"their many-values forms, and {len(tool)} cases through the tool's batches")
    print(f"strict cases: {len(strict)}; surfaces: native, x86, x64, python, their many-values "
          + f"forms, and {len(strict_tool)} cases through the tool's batches")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
