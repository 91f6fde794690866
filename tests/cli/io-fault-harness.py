#!/usr/bin/env python3
"""The corvell tool under I/O faults: every run of a set that covers each
command and mode (whole texts read and mapped, --lines, -z, --rejects, -o
naming the input, standard output, standard input a file), with a fault at every read, write and
fsync it makes (short, EINTR, EAGAIN, ENOSPC, EIO) and its input cut at
every I/O event to sizes of each class (inside the first piece, inside the
mapped window, inside its last page, at a record boundary, inside a
record). The faults come from io_fault_shim.c, put in front of the C
library.

Each faulted run must end with the whole right answer (the fault-free run's
bytes) and exit status 0, or with an error, exit status 1 and every file as
it was (no temporary file left). Short, EINTR and EAGAIN must not fail;
ENOSPC and EIO must; a cut must fail unless it came after the input was
read and checked, and it must say so, never with what the lost bytes look
like.

  io-fault-harness.py TOOL SHIM

Prints how many positions were tried per fault class; exits 1 on the first
few failures (each printed with the run that shows it).
"""
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile

TOOL, SHIM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
KEY = b"k3y of 8"
PAGE = os.sysconf("SC_PAGE_SIZE")
OLD = b"old contents\n"
TRANSIENT = ["short", "eintr", "eagain"]
HARD = ["enospc", "eio"]


def records(count, seed, separator=b"\n"):
    rng = random.Random(seed)
    values = []
    for i in range(count):
        values.append(bytes(rng.randrange(0x21, 0x7F) for _ in range(rng.randrange(1, 40))))
    return separator.join(values) + separator


def texts():
    """The runs: name, arguments, input bytes, where the answer goes, and
    the record boundaries (for cuts there)."""
    rng = random.Random(7)
    small = bytes(rng.randrange(1, 256) for _ in range(150_000)) + b"x"
    mapped = bytes(rng.randrange(1, 256) for _ in range(5 * 1024 * 1024 + 333)) + b"x"
    lines = records(12_000, 1)
    nuls = records(6_000, 2, b"\0")
    # Hex cipher text of the small text, for decrypt-hex; raw for decrypt.
    env = dict(os.environ, CORVELL_KEY=KEY.decode())
    cipher_hex = subprocess.run([TOOL, "encrypt-hex", "-n"], input=small, env=env,
                                capture_output=True, check=True).stdout
    cipher = subprocess.run([TOOL, "encrypt"], input=small, env=env,
                            capture_output=True, check=True).stdout
    mapped_cipher = subprocess.run([TOOL, "encrypt"], input=mapped, env=env,
                                   capture_output=True, check=True).stdout
    hex_lines = subprocess.run([TOOL, "encrypt-hex", "--lines"], input=lines, env=env,
                               capture_output=True, check=True).stdout
    bad_lines = hex_lines.replace(b"\n", b"\nnot hex\n", 3)
    runs = [
        ("encrypt-hex, read", ["encrypt-hex"], small, "file"),
        ("encrypt, read", ["encrypt"], small, "file"),
        ("decrypt, read", ["decrypt"], cipher, "file"),
        ("decrypt-hex, read", ["decrypt-hex"], cipher_hex, "file"),
        ("hash, read", ["hash"], small, "file"),
        ("hash, mapped", ["hash"], mapped, "file"),
        ("encrypt-hex, mapped", ["encrypt-hex"], mapped, "file"),
        ("encrypt, mapped, standard output", ["encrypt"], mapped, "stdout"),
        ("decrypt, mapped", ["decrypt"], mapped_cipher, "file"),
        ("hash --lines, standard input a file", ["hash", "--lines"], lines, "file", True),
        ("encrypt-hex --lines", ["encrypt-hex", "--lines"], lines, "file"),
        ("decrypt-hex --lines", ["decrypt-hex", "--lines"], hex_lines, "file"),
        ("hash -z", ["hash", "-z"], nuls, "file"),
        ("decrypt-hex --lines --rejects", ["decrypt-hex", "--lines", "--rejects", "rejects.txt"],
         bad_lines, "file"),
        ("encrypt-hex --lines, standard output", ["encrypt-hex", "--lines"], lines, "stdout"),
        ("decrypt-hex --lines -o the input", ["decrypt-hex", "--lines"], hex_lines, "input"),
    ]
    return runs


def offsets(data, separator):
    """Sizes to cut the input to, by class."""
    size = len(data)
    last_page = size - 1 - (size - 1) % PAGE
    classes = {
        "inside the first piece": [1000, 65_536 - 3],
        "inside the mapped window": [size // 2 + 5] if size >= 1 << 20 else [size // 2 + 5],
        "inside the last page": [last_page + (size - last_page) // 2, size - 1],
    }
    if separator is not None:
        boundary = data.rfind(separator, 0, size // 2) + 1
        classes["at a record boundary"] = [boundary]
        classes["inside a record"] = [boundary + 2]
    return {name: [o for o in values if 0 < o < size] for name, values in classes.items()}


class Case:
    def __init__(self, name, args, data, where, from_stdin=False):
        self.name, self.args, self.data, self.where = name, args, data, where
        self.from_stdin = from_stdin
        self.separator = b"\0" if "-z" in args else b"\n" if "--lines" in args else None

    def prepare(self, folder):
        path = os.path.join(folder, "in.bin")
        with open(path, "wb") as f:
            f.write(self.data)
        with open(os.path.join(folder, "key"), "wb") as f:
            f.write(KEY)
        argv = [TOOL] + self.args + ["--key-file", "key"] * (self.args[0] != "hash")
        if not self.from_stdin:
            argv += ["-i", "in.bin"]
        if self.where == "file":
            with open(os.path.join(folder, "out.bin"), "wb") as f:
                f.write(OLD)
            argv += ["-o", "out.bin"]
        elif self.where == "input":
            argv += ["-o", "in.bin"]
        if "--rejects" in self.args:
            with open(os.path.join(folder, "rejects.txt"), "wb") as f:
                f.write(OLD)
        return argv

    def run(self, fault=None, counts=False):
        folder = tempfile.mkdtemp(prefix="corvell-io-")
        try:
            argv = self.prepare(folder)
            env = {k: v for k, v in os.environ.items() if k != "CORVELL_KEY"}
            env["LD_PRELOAD"] = SHIM
            env["CORVELL_FAULT_FILE"] = os.path.join(folder, "in.bin")
            if fault:
                env["CORVELL_FAULT"] = fault
            if counts:
                env["CORVELL_FAULT_COUNTS"] = os.path.join(folder, "counts")
            with open(os.path.join(folder, "in.bin") if self.from_stdin else os.devnull,
                      "rb") as stdin:
                done = subprocess.run(argv, cwd=folder, env=env, stdin=stdin,
                                      capture_output=True, timeout=120)
            result = {"rc": done.returncode, "stdout": done.stdout, "stderr": done.stderr}
            for name in sorted(os.listdir(folder)):
                if name in ("counts", "key"):
                    continue
                with open(os.path.join(folder, name), "rb") as f:
                    result[name] = f.read()
            if counts:
                with open(os.path.join(folder, "counts")) as f:
                    words = f.read().split()
                result["counts"] = {words[i]: int(words[i + 1]) for i in range(0, len(words), 2)}
            return result
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def files_as_they_were(self, result):
        """The files of a failed run: inputs, outputs as before."""
        want = {"in.bin": self.data}
        if self.where == "file":
            want["out.bin"] = OLD
        if "--rejects" in self.args:
            want["rejects.txt"] = OLD
        return want

    def check(self, fault, kind, result, reference):
        rc = result["rc"]
        files = {k: v for k, v in result.items() if k not in ("rc", "stdout", "stderr", "counts")}
        cut = kind == "cut"
        # The whole right answer: the fault-free run's files, output and
        # exit status (1 for a run with rejected records).
        want = {k: v for k, v in reference.items() if k not in ("rc", "stderr", "counts")}
        got = dict(files, stdout=result["stdout"])
        if cut:
            got.pop("in.bin", None)
            want.pop("in.bin", None)
        answered = rc == reference["rc"] and got == want
        # An error: exit status 1 and the files as they were.
        before = self.files_as_they_were(result)
        after = dict(files)
        if cut:
            before.pop("in.bin", None)
            after.pop("in.bin", None)
            if self.where == "input":
                before, after = {}, {}
        refused = rc == 1 and after == before
        problems = []
        if kind in TRANSIENT and not answered:
            problems.append("a transient fault did not give the whole right answer")
        elif kind in HARD and not refused and not (answered and rc == 1) and not (
                fault.startswith("fsync") and answered and b"could not be flushed" in result["stderr"]):
            # (A failed message on standard error leaves the whole answer
            # and exit status 1; only the folder's flush after the rename
            # may fail with the answer in place and exit status 0, and it
            # is then said.)
            problems.append("a failed call did not end in an error with the files as they were")
        elif cut and not (answered or refused):
            problems.append("a cut input gave neither the answer nor an error with the files kept")
        elif cut and refused and not answered and b"while it was read" not in result["stderr"]:
            problems.append("a cut input was reported as something else")
        if rc not in (0, 1):
            problems.append("exit status %d" % rc)
        if problems:
            changed = sorted(k for k in set(got) | set(want) if got.get(k) != want.get(k))
            return "%s, %s: %s (exit status %d, differing from the answer: %s); stderr %r" % (
                self.name, fault, "; ".join(problems), rc, changed, result["stderr"][-300:])
        return None


def main():
    cases = [Case(*run) for run in texts()]
    jobs = []
    tried = {}
    for case in cases:
        reference = case.run(counts=True)
        if reference["rc"] != (1 if "--rejects" in case.args else 0):
            print("FAIL %s: the fault-free run exits %d: %r" % (case.name, reference["rc"],
                                                              reference["stderr"]))
            return 1
        counts = reference["counts"]
        for call, total in (("read", counts["read"]), ("write", counts["write"]),
                            ("fsync", counts["fsync"])):
            kinds = HARD if call == "fsync" else TRANSIENT + HARD
            for kind in kinds:
                for n in range(1, total + 1):
                    jobs.append((case, "%s:%s:%d" % (call, kind, n), kind, reference))
                tried[(call, kind)] = tried.get((call, kind), 0) + total
        for offset_class, sizes in offsets(case.data, case.separator).items():
            for size in sizes:
                for n in range(1, counts["events"] + 1):
                    jobs.append((case, "cut:%d:%d" % (n, size), "cut", reference))
                tried[("cut", offset_class)] = tried.get(("cut", offset_class), 0) + \
                    counts["events"]
    failures = []
    workers = max(2, min(8, len(os.sched_getaffinity(0))))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        futures = [pool.submit(lambda j: j[0].check(j[1], j[2], j[0].run(j[1]), j[3]), job)
                   for job in jobs]
        failed = {}
        for job, future in zip(jobs, futures):
            problem = future.result()
            if problem:
                failures.append(problem)
                call = job[1].split(":")[0]
                key = (call, job[2]) if call != "cut" else None
                if key is None:
                    size = int(job[1].split(":")[2])
                    key = next(("cut", name) for name, sizes in
                               offsets(job[0].data, job[0].separator).items() if size in sizes)
                failed[key] = failed.get(key, 0) + 1
    for (call, kind), count in sorted(tried.items()):
        print("tried %-6s %-26s at %5d positions, %d failed" % (call, kind, count,
                                                                 failed.get((call, kind), 0)))
    print("%d runs of %d cases, %d failed" % (len(jobs), len(cases), len(failures)))
    for problem in failures[:40]:
        print("FAIL " + problem)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
