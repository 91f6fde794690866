#!/usr/bin/env python3
"""Checks the C library's Windows archive corvell-c-<version>-windows.zip
(scripts/c-library-archive.sh) without running anything from it:

- exactly the expected members under one top folder, in sorted order, with
  the build's time and fixed modes; SHA256SUMS right; the headers, the .def
  and LICENSE as they are in the tree; COMMIT naming the given commit;
- each libcorvell-1.dll: the right machine, stripped, unsigned, a valid PE
  checksum and a size a signature needs no padding for, the time stamp
  SOURCE_DATE_EPOCH, a version resource, exactly the functions of
  corvell_c.def exported, only Windows system DLLs imported;
- each import library: for its machine, an entry for every function
  (llvm-readobj for corvell.lib, llvm-nm for libcorvell.dll.a).

  check_archive.py ZIP --source DIR --version V --commit ID --epoch SECONDS
                   --llvm-readobj PATH --llvm-nm PATH
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "cmake"))
import release_tool  # noqa: E402  (the PE checksum the release build writes)

ARCHES = {"x86": ("IMAGE_FILE_MACHINE_I386", 0x14C), "x64": ("IMAGE_FILE_MACHINE_AMD64", 0x8664)}
EXPECTED_FILES = sorted([
    "COMMIT", "LICENSE", "SHA256SUMS", "corvell_c.def",
    "include/corvell_c.h", "include/corvell_messages.h",
] + [f"{arch}/{name}" for arch in ARCHES
     for name in ("bin/libcorvell-1.dll", "lib/corvell.lib", "lib/libcorvell.dll.a")])
FROM_TREE = {
    "LICENSE": "LICENSE",
    "corvell_c.def": "src/CApi/corvell_c.def",
    "include/corvell_c.h": "include/corvell_c.h",
    "include/corvell_messages.h": "include/corvell_messages.h",
}
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "advapi32.dll"}
failures = []


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else f": {detail}"))
    if not ok:
        failures.append(what)
    return ok


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def ar_members(data):
    """The bodies of the members of a Unix ar archive."""
    pos = 8 if data[:8] == b"!<arch>\n" else len(data)
    while pos + 60 <= len(data):
        size = int(data[pos + 48:pos + 58])
        yield data[pos + 60:pos + 60 + size]
        pos += 60 + size + (size & 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zip")
    for option in ("--source", "--version", "--commit", "--llvm-readobj", "--llvm-nm"):
        parser.add_argument(option, required=True)
    parser.add_argument("--epoch", type=int, required=True)
    args = parser.parse_args()
    top = f"corvell-c-{args.version}-windows"
    names = sorted(re.findall(r"^\s+(corvell_\w+)\s*$",
                              open(os.path.join(args.source, "src/CApi/corvell_c.def")).read()
                              .split("EXPORTS", 1)[1], re.M))

    with tempfile.TemporaryDirectory() as work, zipfile.ZipFile(args.zip) as archive:
        members = [info.filename for info in archive.infolist()]
        check(members == [f"{top}/{name}" for name in EXPECTED_FILES],
              "the archive holds exactly the C library's release files, in sorted order",
              f"got {members}")
        stamp = time.gmtime(max(args.epoch, release_tool.ZIP_EPOCH_MIN))[:6]
        stamp = stamp[:5] + (stamp[5] // 2 * 2,)
        wrong = [info.filename for info in archive.infolist()
                 if info.date_time != stamp or (info.external_attr >> 16) & 0o777 !=
                 (0o755 if info.filename.endswith(".dll") else 0o644)]
        check(not wrong, "every member has the build's time and a fixed mode", f"{wrong}")
        archive.extractall(work)
        root = os.path.join(work, top)
        if not all(os.path.isfile(os.path.join(root, name)) for name in EXPECTED_FILES):
            check(False, "every release file is in the archive")
            return 1

        sums = open(os.path.join(root, "SHA256SUMS")).read().splitlines()
        want = [f"{hashlib.sha256(open(os.path.join(root, n), 'rb').read()).hexdigest()}  {n}"
                for n in EXPECTED_FILES if n != "SHA256SUMS"]
        check(sums == want, "SHA256SUMS lists every other file with its SHA-256", f"{sums}")
        for member, path in FROM_TREE.items():
            check(open(os.path.join(root, member), "rb").read() ==
                  open(os.path.join(args.source, path), "rb").read(), f"{member} is the tree's {path}")
        commit = open(os.path.join(root, "COMMIT")).read()
        check(commit == args.commit + "\n", f"COMMIT names {args.commit}", repr(commit))

        for arch, (machine, machine_number) in ARCHES.items():
            dll = os.path.join(root, arch, "bin", "libcorvell-1.dll")
            data = open(dll, "rb").read()
            headers = run(args.llvm_readobj, "--file-headers", "--sections", "--coff-exports",
                          "--coff-imports", dll)
            check(f"Machine: {machine}" in headers, f"{arch}/libcorvell-1.dll: machine {machine}")
            stamp_field = re.search(r"^  TimeDateStamp: .*\((0x[0-9A-F]+)\)", headers, re.M)
            check(stamp_field and int(stamp_field.group(1), 16) == args.epoch,
                  f"{arch}/libcorvell-1.dll: TimeDateStamp is SOURCE_DATE_EPOCH",
                  stamp_field.group(0) if stamp_field else "none")
            sections = re.findall(r"^    Name: (\S+)", headers, re.M)
            check(not any(s.startswith(".debug") for s in sections) and
                  re.search(r"^  SymbolCount: 0$", headers, re.M) is not None,
                  f"{arch}/libcorvell-1.dll: stripped", f"{sections}")
            check(".rsrc" in sections, f"{arch}/libcorvell-1.dll: has a resource section (the version resource)")
            offset = release_tool.pe_checksum_offset(data)
            stored = int.from_bytes(data[offset:offset + 4], "little")
            check(stored == release_tool.pe_checksum(data) and len(data) % 8 == 0,
                  f"{arch}/libcorvell-1.dll: a valid PE checksum, a size of whole 8 bytes")
            security = re.search(r"SecurityTableRVA: (0x[0-9A-F]+)", headers)
            check(security is None or int(security.group(1), 16) == 0,
                  f"{arch}/libcorvell-1.dll: unsigned")
            exports = sorted(re.findall(r"^Export \{\n  Ordinal: \d+\n  Name: (\S+)", headers, re.M))
            check(exports == names, f"{arch}/libcorvell-1.dll: exports exactly corvell_c.def's functions",
                  f"{exports}")
            imports = re.findall(r"^Import \{\n  Name: (\S+)", headers, re.M)
            check(imports and all(i.lower() in SYSTEM_DLLS for i in imports),
                  f"{arch}/libcorvell-1.dll: imports only Windows system DLLs", f"{imports}")

            lib = os.path.join(root, arch, "lib", "corvell.lib")
            prefix = "_" if arch == "x86" else ""
            entries = re.findall(r"File: (\S+)\nFormat: COFF-import-file\nType: (\w+)\n"
                                 r"Name type: \w+\nSymbol: (\S+)\nSymbol: (\S+)",
                                 run(args.llvm_readobj, lib))
            want = sorted(("libcorvell-1.dll", "code", f"__imp_{prefix}{n}", f"{prefix}{n}") for n in names)
            check(sorted(entries) == want, f"{arch}/lib/corvell.lib: an MSVC import entry for each function",
                  f"{sorted(entries)}")
            machines = {int.from_bytes(body[6:8], "little") for body in ar_members(open(lib, "rb").read())
                        if body[:4] == b"\0\0\xff\xff"}
            check(machines == {machine_number},
                  f"{arch}/lib/corvell.lib: every import entry is for {machine}", f"{machines}")
            gnu = os.path.join(root, arch, "lib", "libcorvell.dll.a")
            defined = set(re.findall(r"^[0-9a-f]*\s+[TI]\s+(\S+)$", run(args.llvm_nm, gnu), re.M))
            check(all(f"{prefix}{n}" in defined and f"__imp_{prefix}{n}" in defined for n in names),
                  f"{arch}/lib/libcorvell.dll.a: Name and __imp_Name for each function")
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
