#!/usr/bin/env python3
"""Holds the tree to the interface published in published-interface.txt
(CHANGELOG.md, "What stays compatible"):

- Corvell.dll's export table (Corvell.def) is exactly the listed names and
  ordinals;
- every listed C function is still declared in corvell_c.h, exported by
  corvell_c.def, global in corvell_c.map's CORVELL_1 node, and in the
  Debian symbols file;
- the C library's file names are still the ones its build gives;
- every listed message keeps its macro and its words;
- every listed command and option of the tool is in its --help (the tool is
  run, given with --tool);
- every listed Python name is still in corvell.__all__.

The built binaries are held to these source tables by the tests of the
DLL's and the C library's export tables.

  check_interface.py SOURCE_DIR [--tool CORVELL]
"""
import argparse
import ast
import re
import subprocess
import sys
from pathlib import Path


def read_list(path):
    published = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        kind, _, rest = line.partition(" ")
        published.setdefault(kind, []).append(rest)
    return published


def c_string(literal):
    return ast.literal_eval(literal)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("--tool")
    args = parser.parse_args()
    root = Path(args.source)
    published = read_list(Path(__file__).with_name("published-interface.txt"))
    text = lambda p: (root / p).read_text(encoding="utf-8")
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    # Corvell.dll: exactly these exports.
    def_text = text("src/Corvell/Corvell.def")
    exports = re.findall(r"^\s+(\w+)\s+@(\d+)\s*$", def_text, re.M)
    want = [tuple(entry.split()) for entry in published["dll"]]
    check(sorted(exports) == sorted(want),
          f"Corvell.def exports exactly the {len(want)} published names and ordinals")

    # The C library: every published symbol in each of its lists.
    header = set(re.findall(r"CORVELL_CALL (corvell_\w+)\(", text("include/corvell_c.h")))
    def_names = set(re.findall(r"^\s+(corvell_\w+)\s*$",
                               text("src/CApi/corvell_c.def").split("EXPORTS", 1)[1], re.M))
    node = re.search(r"CORVELL_1\s*\{(.*?)\}", text("src/CApi/corvell_c.map"), re.S)
    map_names = set(re.findall(r"^\s+(corvell_\w+);", node.group(1) if node else "", re.M))
    symbols = set(re.findall(r"^ (corvell_\w+)@CORVELL_1 ", text("debian/libcorvell1.symbols"), re.M))
    for where, names in (("corvell_c.h", header), ("corvell_c.def", def_names),
                         ("corvell_c.map (CORVELL_1)", map_names),
                         ("debian/libcorvell1.symbols", symbols)):
        missing = [n for n in published["c"] if n not in names]
        check(not missing, f"{where} has every published C function"
              + (f" (missing: {', '.join(missing)})" if missing else ""))

    # The file names: the soname and the DLL's name.
    capi = text("src/CApi/CMakeLists.txt")
    for name in published["soname"]:
        if name.endswith(".so.1"):
            ok = "OUTPUT_NAME corvell\n" in capi and re.search(r"SOVERSION 1\b", capi)
        else:
            ok = "OUTPUT_NAME corvell-1" in capi and "LIBRARY libcorvell-1.dll" in text(
                "src/CApi/corvell_c.def")
        check(bool(ok), f"the C library is still named {name}")

    # Messages, word for word.
    header_text = text("include/corvell_messages.h").replace("\\\n", " ")
    defined = {m: c_string(v) for m, v in
               re.findall(r'#define (CORVELL_MESSAGE_\w+)\s+("(?:[^"\\]|\\.)*")', header_text)}
    for entry in published["message"]:
        macro, _, words = entry.partition(" ")
        check(defined.get(macro) == words, f"{macro} is \"{words}\"")

    # The tool's commands and options, as its --help gives them.
    if args.tool:
        shown = subprocess.run([args.tool, "--help"], capture_output=True, text=True, check=True).stdout
        tokens = set(re.findall(r"(?<![\w-])(-{1,2}[a-z][\w-]*)", shown))
        words = set(re.findall(r"^  ([a-z][\w-]*)\s", shown, re.M))
        missing = [o for o in published["option"] if o not in tokens]
        check(not missing, "the tool's --help has every published option"
              + (f" (missing: {', '.join(missing)})" if missing else ""))
        missing = [c for c in published["command"] if c not in words]
        check(not missing, "the tool's --help has every published command"
              + (f" (missing: {', '.join(missing)})" if missing else ""))
    else:
        print("SKIP the tool's options: no --tool given")

    # The Python package's names.
    tree = ast.parse(text("python/corvell/__init__.py"))
    exported = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Assign) and any(
                isinstance(t, ast.Name) and t.id == "__all__" for t in node.targets):
            exported = set(ast.literal_eval(node.value))
    missing = [n for n in published["python"] if n not in exported]
    check(not missing, "corvell.__all__ has every published name"
          + (f" (missing: {', '.join(missing)})" if missing else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
