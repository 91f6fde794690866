#!/usr/bin/env python3
"""Byte-exact steps of the release build that binutils and CMake do not offer.

  release_tool.py pe-finish FILE
      Pads a PE file with zero bytes to a multiple of 8 and writes its PE
      checksum. osslsigncode pads a file to 8 bytes before it appends a
      signature, so a file that is padded already comes back byte for byte
      from `osslsigncode remove-signature`: the signed file can then be
      compared with a reproducible build of the unsigned one.

  release_tool.py archive --epoch SECONDS STAGE_DIR OUT_ZIP
      Writes STAGE_DIR/SHA256SUMS (every other file, sorted by path) and then
      a ZIP archive of STAGE_DIR under a top folder of the same name. Member
      order, times (SOURCE_DATE_EPOCH, UTC), permissions and compression are
      fixed, so the same files give the same archive bytes.

  release_tool.py zip-epoch ZIP
      Prints the time of ZIP's first member as seconds since 1970 (UTC), for
      rewriting an archive with the times it had.
"""
import argparse
import calendar
import hashlib
import os
import struct
import sys
import time
import zipfile

ZIP_EPOCH_MIN = 315532800  # 1980-01-01, the earliest time a ZIP member can carry


def pe_checksum_offset(data):
    if data[:2] != b"MZ":
        raise ValueError("not a PE file (no MZ header)")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file (no PE signature)")
    return pe + 4 + 20 + 64  # the optional header's CheckSum field


def pe_checksum(data):
    """The PE image checksum: 16-bit one's-complement-style sum, plus the length."""
    skip = pe_checksum_offset(data)
    padded = data + (b"\0" if len(data) % 2 else b"")
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
    # The checksum field itself counts as zero.
    total -= struct.unpack_from("<H", padded, skip)[0]
    total -= struct.unpack_from("<H", padded, skip + 2)[0]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def pe_finish(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    data += b"\0" * (-len(data) % 8)
    struct.pack_into("<I", data, pe_checksum_offset(data), pe_checksum(bytes(data)))
    with open(path, "wb") as f:
        f.write(data)


def stage_files(stage):
    """Every file under `stage`, as sorted relative paths with '/' separators."""
    found = []
    for folder, dirs, files in os.walk(stage):
        for name in files:
            rel = os.path.relpath(os.path.join(folder, name), stage)
            found.append(rel.replace(os.sep, "/"))
    return sorted(found)


def write_sums(stage):
    lines = []
    for rel in stage_files(stage):
        if rel == "SHA256SUMS":
            continue
        with open(os.path.join(stage, rel), "rb") as f:
            lines.append(f"{hashlib.sha256(f.read()).hexdigest()}  {rel}\n")
    with open(os.path.join(stage, "SHA256SUMS"), "w", newline="\n") as f:
        f.writelines(lines)


def write_zip(stage, out, epoch):
    stamp = time.gmtime(max(epoch, ZIP_EPOCH_MIN))[:6]
    top = os.path.basename(os.path.normpath(stage))
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w") as archive:
        for rel in stage_files(stage):
            info = zipfile.ZipInfo(f"{top}/{rel}", date_time=stamp)
            info.create_system = 3  # Unix, so that the permissions below are read
            mode = 0o755 if rel.endswith((".dll", ".exe")) else 0o644
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(stage, rel), "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)
    os.replace(tmp, out)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    finish = sub.add_parser("pe-finish")
    finish.add_argument("file")
    epoch = sub.add_parser("zip-epoch")
    epoch.add_argument("zip")
    archive = sub.add_parser("archive")
    archive.add_argument("--epoch", type=int, required=True)
    archive.add_argument("stage")
    archive.add_argument("out")
    args = parser.parse_args(argv)
    if args.command == "pe-finish":
        pe_finish(args.file)
    elif args.command == "zip-epoch":
        with zipfile.ZipFile(args.zip) as archive:
            print(calendar.timegm(archive.infolist()[0].date_time + (0, 0, 0)))
    else:
        write_sums(args.stage)
        write_zip(args.stage, args.out, args.epoch)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
