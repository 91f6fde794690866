#!/usr/bin/env python3
"""Checks the release archive as a host maintainer receives it.

  check_archive.py ZIP --source DIR --version X.Y.Z --epoch SECONDS
                   --objdump PROG --nm PROG --llvm-readobj PROG --llvm-nm PROG

- the members: exactly the expected files under one top folder, in sorted
  order, each with the build's time and a fixed mode; SHA256SUMS right;
  the headers, .def, LICENSE and README-host.md as they are in the tree;
- Corvell.dll and corvell.exe: the PE header (time stamps, OS, subsystem
  and image versions, DYNAMIC_BASE, NX_COMPAT, NO_SEH, a valid checksum, no
  signature), stripped, .gnu_debuglink naming the debug file with its CRC,
  no structured-exception frame set up anywhere in the code, imports of
  Windows system DLLs only, the DLL's export table;
- lib/Corvell.lib (read with llvm-readobj and llvm-nm) and
  lib/libCorvell.dll.a (nm): an import entry for each export of the .def.

Prints one line per check and "N passed, M failed"; prints the PE header
facts of both files for the record.
"""
import argparse
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

EXPECTED_FILES = [
    "COMMIT",
    "Corvell.def",
    "LICENSE",
    "README-host.md",
    "SHA256SUMS",
    "bin/Corvell.dll",
    "bin/corvell.exe",
    "debug/Corvell.dll.debug",
    "debug/corvell.exe.debug",
    "include/corvell.h",
    "include/corvell_messages.h",
    "include/corvell_seh.S",
    "include/corvell_seh.h",
    "lib/Corvell.lib",
    "lib/libCorvell.dll.a",
]
# Archive member -> the file in the source tree it must equal.
FROM_TREE = {
    "Corvell.def": "src/Corvell/Corvell.def",
    "LICENSE": "LICENSE",
    "README-host.md": "README-host.md",
    "include/corvell.h": "include/corvell.h",
    "include/corvell_messages.h": "include/corvell_messages.h",
    "include/corvell_seh.S": "include/corvell_seh.S",
    "include/corvell_seh.h": "include/corvell_seh.h",
}
DLLCHAR_DYNAMIC_BASE = 0x0040
DLLCHAR_NX_COMPAT = 0x0100
DLLCHAR_NO_SEH = 0x0400

passed = 0
failed = 0


def check(ok, what, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print(f"ok   {what}")
    else:
        failed += 1
        print(f"FAIL {what}" + (f": {detail}" if detail else ""))
    return ok


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


class Pe:
    """The parts of a 32-bit PE image's headers that the checks read."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        (self.machine, sections, self.timestamp, self.symbol_table, self.symbol_count,
         opt_size, self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        (self.image_base, _, _, os_major, os_minor, image_major, image_minor, sub_major,
         sub_minor) = struct.unpack_from("<IIIHHHHHH", data, opt + 28)
        self.os_version = (os_major, os_minor)
        self.image_version = (image_major, image_minor)
        self.subsystem_version = (sub_major, sub_minor)
        self.checksum_offset = opt + 64
        self.checksum, self.subsystem, self.dll_characteristics = struct.unpack_from(
            "<IHH", data, opt + 64)
        count = struct.unpack_from("<I", data, opt + 92)[0]
        self.directories = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(count)]
        self.sections = []
        table = opt + opt_size
        strings = self.symbol_table + 18 * self.symbol_count
        for i in range(sections):
            raw = data[table + 40 * i:table + 40 * i + 40]
            name = raw[:8].rstrip(b"\0").decode()
            if name.startswith("/"):  # a long name, in the COFF string table
                start = strings + int(name[1:])
                name = data[start:data.index(b"\0", start)].decode()
            vsize, vaddr, rsize, rptr = struct.unpack_from("<IIII", raw, 8)
            self.sections.append((name, vaddr, vsize, rptr, rsize))

    def section(self, name):
        for entry in self.sections:
            if entry[0] == name:
                return self.data[entry[3]:entry[3] + entry[2]]
        return None

    def at_rva(self, rva, size):
        for _, vaddr, vsize, rptr, _ in self.sections:
            if vaddr <= rva < vaddr + vsize:
                return self.data[rptr + rva - vaddr:rptr + rva - vaddr + size]
        return None

    def computed_checksum(self):
        padded = self.data + (b"\0" if len(self.data) % 2 else b"")
        total = sum(w for (w,) in struct.iter_unpack("<H", padded))
        total -= struct.unpack_from("<H", padded, self.checksum_offset)[0]
        total -= struct.unpack_from("<H", padded, self.checksum_offset + 2)[0]
        while total >> 16:
            total = (total & 0xFFFF) + (total >> 16)
        return (total + len(self.data)) & 0xFFFFFFFF


def check_members(archive, top, epoch):
    names = [info.filename for info in archive.infolist()]
    expected = [f"{top}/{name}" for name in EXPECTED_FILES]
    check(names == expected, "the archive holds exactly the release files, in sorted order",
          f"got {names}")
    # ZIP keeps times in steps of two seconds.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    stamp = stamp[:5] + (stamp[5] // 2 * 2,)
    for info in archive.infolist():
        mode = (info.external_attr >> 16) & 0o777
        want = 0o755 if info.filename.endswith((".dll", ".exe")) else 0o644
        if info.date_time != stamp or mode != want:
            check(False, f"{info.filename}: time and mode",
                  f"{info.date_time} {oct(mode)}, want {stamp} {oct(want)}")
            return
    check(True, "every member has the build's time (SOURCE_DATE_EPOCH) and a fixed mode")


def check_sums(root):
    lines = open(os.path.join(root, "SHA256SUMS")).read().splitlines()
    want = []
    for name in EXPECTED_FILES:
        if name != "SHA256SUMS":
            digest = hashlib.sha256(open(os.path.join(root, name), "rb").read()).hexdigest()
            want.append(f"{digest}  {name}")
    check(lines == want, "SHA256SUMS lists every other file with its SHA-256",
          f"got {lines}")


def check_from_tree(root, source):
    for member, path in FROM_TREE.items():
        same = open(os.path.join(root, member), "rb").read() == open(
            os.path.join(source, path), "rb").read()
        check(same, f"{member} is the tree's {path}")
    text = open(os.path.join(root, "LICENSE")).read()
    check(text.startswith("MIT License") and "Copyright (c) 2026 The Corvell authors" in text,
          "LICENSE is the MIT licence of the Corvell authors")


def describe(name, pe):
    flags = [flag for bit, flag in ((DLLCHAR_DYNAMIC_BASE, "DYNAMIC_BASE"),
                                    (DLLCHAR_NX_COMPAT, "NX_COMPAT"),
                                    (DLLCHAR_NO_SEH, "NO_SEH"))
             if pe.dll_characteristics & bit]
    directories = {9: "TLS", 10: "load config", 4: "security", 2: "resources"}
    present = [label for index, label in directories.items()
               if index < len(pe.directories) and pe.directories[index][1]]
    print(f"  {name}: {len(pe.data)} bytes, TimeDateStamp {pe.timestamp} "
          f"({time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime(pe.timestamp))}), "
          f"ImageBase {pe.image_base:#x}, OS {pe.os_version[0]}.{pe.os_version[1]}, "
          f"image {pe.image_version[0]}.{pe.image_version[1]}, subsystem {pe.subsystem} "
          f"{pe.subsystem_version[0]}.{pe.subsystem_version[1]}, "
          f"DllCharacteristics {pe.dll_characteristics:#06x} ({' '.join(flags)}), "
          f"CheckSum {pe.checksum:#x}, directories: {', '.join(present)}")


def check_pe(root, name, epoch, version, objdump):
    data = open(os.path.join(root, "bin", name), "rb").read()
    pe = Pe(data)
    describe(name, pe)
    major, minor = (int(part) for part in version.split(".")[:2])
    check(pe.machine == 0x14C and pe.magic == 0x10B, f"{name}: a 32-bit x86 image (PE32)")
    check(pe.timestamp == epoch, f"{name}: TimeDateStamp is SOURCE_DATE_EPOCH",
          f"{pe.timestamp} != {epoch}")
    check(pe.os_version == (6, 0) and pe.subsystem_version == (6, 0),
          f"{name}: OS and subsystem version 6.0 (Windows Vista)",
          f"OS {pe.os_version}, subsystem {pe.subsystem_version}")
    check(pe.image_version == (major, minor), f"{name}: image version {major}.{minor}",
          f"{pe.image_version}")
    wanted = DLLCHAR_DYNAMIC_BASE | DLLCHAR_NX_COMPAT | DLLCHAR_NO_SEH
    check(pe.dll_characteristics & wanted == wanted,
          f"{name}: DYNAMIC_BASE, NX_COMPAT and NO_SEH", f"{pe.dll_characteristics:#x}")
    check(pe.checksum == pe.computed_checksum() and len(data) % 8 == 0,
          f"{name}: a valid PE checksum, and a size that a signature needs no padding for",
          f"stored {pe.checksum:#x}, computed {pe.computed_checksum():#x}, size {len(data)}")
    check(pe.directories[4] == (0, 0), f"{name}: unsigned (no certificate table)")
    check(pe.directories[2][1] != 0, f"{name}: has a resource directory (the version resource)")
    if name.endswith(".dll"):
        export = pe.at_rva(pe.directories[0][0], 8)
        check(export is not None and struct.unpack_from("<I", export, 4)[0] == epoch,
              f"{name}: the export table's TimeDateStamp is SOURCE_DATE_EPOCH")

    section_names = [entry[0] for entry in pe.sections]
    check(pe.symbol_count == 0 and not any(s.startswith(".debug") for s in section_names),
          f"{name}: stripped (no symbols, no .debug sections)", f"sections {section_names}")
    link = pe.section(".gnu_debuglink")
    debug_path = os.path.join(root, "debug", name + ".debug")
    if check(link is not None, f"{name}: has a .gnu_debuglink section"):
        end = link.index(b"\0")
        linked_name = link[:end].decode()
        crc = struct.unpack_from("<I", link, (end + 4) & ~3)[0]
        debug = open(debug_path, "rb").read()
        check(linked_name == name + ".debug" and crc == zlib.crc32(debug),
              f"{name}: .gnu_debuglink names debug/{name}.debug with its CRC32",
              f"{linked_name} {crc:#x} vs {zlib.crc32(debug):#x}")
        debug_sections = [entry[0] for entry in Pe(debug).sections]
        check(".debug_info" in debug_sections, f"debug/{name}.debug holds DWARF (.debug_info)")

    # Registering a structured-exception handler means writing FS:[0].
    code = run(objdump, "-d", os.path.join(root, "bin", name))
    writes = [line for line in code.splitlines() if re.search(r",%fs:0x0\s*$", line)]
    check(not writes, f"{name}: no code writes FS:[0] (registers an exception handler), "
          "as NO_SEH promises", "; ".join(writes[:3]))

    imports = re.findall(r"DLL Name: (\S+)", run(objdump, "-p", os.path.join(root, "bin", name)))
    system = {"kernel32.dll", "ntdll.dll", "msvcrt.dll", "advapi32.dll", "shell32.dll",
              "user32.dll", "ole32.dll"}
    check(imports and all(dll.lower() in system for dll in imports),
          f"{name}: imports only Windows system DLLs", f"{imports}")


def def_exports(source):
    names = []
    for line in open(os.path.join(source, "src/Corvell/Corvell.def")):
        match = re.match(r"\s+(\w+)\s+@(\d+)", line)
        if match:
            names.append(match.group(1))
    return names


def ar_members(data):
    """(name, bytes) of each member of a Unix ar archive."""
    if data[:8] != b"!<arch>\n":
        raise ValueError("not an ar archive")
    pos = 8
    while pos + 60 <= len(data):
        header = data[pos:pos + 60]
        size = int(header[48:58])
        yield header[:16].decode().strip(), data[pos + 60:pos + 60 + size]
        pos += 60 + size + (size & 1)


def check_import_libraries(root, source, readobj, llvm_nm, nm):
    exports = def_exports(source)
    check(len(exports) == 8, "Corvell.def lists eight exports", f"{exports}")
    lib = os.path.join(root, "lib", "Corvell.lib")

    entries = re.findall(r"File: (\S+)\nFormat: COFF-import-file\nType: (\w+)\n"
                         r"Name type: (\w+)\nSymbol: (\S+)\nSymbol: (\S+)",
                         run(readobj, lib))
    want = [("Corvell.dll", "code", "noprefix", f"__imp__{name}", f"_{name}") for name in exports]
    check(sorted(entries) == sorted(want),
          "Corvell.lib: an MSVC short import entry of Corvell.dll for each export "
          "(code, imported by its undecorated name)", f"{entries}")
    machines = {struct.unpack_from("<H", body, 6)[0] for name, body in ar_members(open(lib, "rb").read())
                if body[:4] == b"\0\0\xff\xff"}
    check(machines == {0x14C}, "Corvell.lib: every import entry is for i386", f"{machines}")
    defined = set(re.findall(r"^[0-9a-f]*\s+[TI]\s+(\S+)$", run(llvm_nm, lib), re.M))
    check(all(f"_{n}" in defined and f"__imp__{n}" in defined for n in exports),
          "Corvell.lib: llvm-nm finds _Name and __imp__Name for each export",
          f"{sorted(defined)}")

    gnu = os.path.join(root, "lib", "libCorvell.dll.a")
    defined = set(re.findall(r"^[0-9a-f]+\s+[TI]\s+(\S+)$", run(nm, gnu), re.M))
    check(all(f"_{n}" in defined and f"__imp__{n}" in defined for n in exports),
          "libCorvell.dll.a: _Name and __imp__Name for each export", f"{sorted(defined)}")


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("zip")
    for option in ("--source", "--version", "--commit", "--objdump", "--nm", "--llvm-readobj",
                   "--llvm-nm"):
        parser.add_argument(option, required=True)
    parser.add_argument("--epoch", type=int, required=True)
    args = parser.parse_args(argv)

    top = f"corvell-{args.version}-win32"
    with tempfile.TemporaryDirectory() as work, zipfile.ZipFile(args.zip) as archive:
        print(f"{args.zip}:")
        for info in archive.infolist():
            print(f"  {info.file_size:9d}  {info.filename}")
        check_members(archive, top, args.epoch)
        archive.extractall(work)
        root = os.path.join(work, top)
        if not all(os.path.isfile(os.path.join(root, name)) for name in EXPECTED_FILES):
            check(False, "every release file is in the archive")
        else:
            check_sums(root)
            check_from_tree(root, args.source)
            commit = open(os.path.join(root, "COMMIT")).read()
            check(commit == args.commit + "\n", "COMMIT names the commit the build was made from",
                  f"got {commit!r}, want {args.commit!r}")
            for name in ("Corvell.dll", "corvell.exe"):
                check_pe(root, name, args.epoch, args.version, args.objdump)
            check_import_libraries(root, args.source, args.llvm_readobj, args.llvm_nm, args.nm)
            tables = subprocess.run(
                ["bash", os.path.join(args.source, "tests/wine/check-dll-tables.sh"),
                 os.path.join(root, "bin", "Corvell.dll")],
                capture_output=True, text=True, env=dict(os.environ, OBJDUMP=args.objdump))
            check(tables.returncode == 0,
                  "bin/Corvell.dll: export and import tables (tests/wine/check-dll-tables.sh)",
                  tables.stdout + tables.stderr)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
